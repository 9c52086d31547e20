#pragma once

#include "field_shape.h"

#include <cstdint>
#include <string>

/// How the field's samples are stored in the grid file: as one run (the default), or in tiles
/// of `tileRows` x `tileCols` pixels (every band of a pixel in one tile, but for band-sequential
/// fields, whose tiles hold one band), each DEFLATE-compressed where `deflateLevel` is 1 to 9.
struct FieldStorage {
    std::int32_t tileRows = 0, tileCols = 0;   ///< 0: not tiled
    int deflateLevel = 0;                      ///< 0: not compressed

    bool tiled() const { return tileRows > 0 && tileCols > 0; }
};

/// The level `--deflate` without a value compresses at.
const int DEFAULT_DEFLATE_LEVEL = 1;

/// The most tiles a field is cut into: HDF4 numbers each tile's element with a 16-bit
/// reference, and keeps a record of each in memory while the file is open.
const std::int64_t MAX_TILES = 50000;

/// The most bytes a row of tiles may take, which gridload holds while it writes them.
const std::int64_t MAX_TILE_ROW_BYTES = std::int64_t(256) << 20;

/// Reads "ROWSxCOLS" (two whole numbers from 1 to 2^31 - 1); false for anything else.
bool parseTileSize(const std::string& text, std::int32_t& rows, std::int32_t& cols);

/// Tiles for a raster of `height` x `width` pixels of `pixelBytes` bytes (all bands): sides
/// near 512 pixels that divide the raster's (HDF-EOS2 takes no other), whole rows where its
/// width has no such divisor, and never rows of tiles of more than 64 MiB.
void chooseTiles(std::int32_t height, std::int32_t width, std::int64_t pixelBytes, std::int32_t& rows,
                 std::int32_t& cols);

/// The extent of one tile along each dimension of `shape`.
void tileEdges(const FieldShape& shape, const FieldStorage& storage, std::int32_t out[3]);

/// Why `storage` cannot store a raster of `height` x `width` pixels of `pixelBytes` bytes, or
/// "": tiles that do not divide it, too many of them for one field (with `oneField`), rows of
/// tiles too large to hold.
std::string tilingProblem(const FieldStorage& storage, std::int32_t height, std::int32_t width,
                          std::int64_t pixelBytes, bool oneField = true);

/// The most bytes a field of `rasterBytes` bytes in `tiles` tiles takes in the file, with its
/// tiles' records, compressed or not (DEFLATE's worst case on samples that do not compress).
std::int64_t storedFieldBound(std::int64_t rasterBytes, std::int64_t tiles, bool deflate);

/// A short description of the storage: "one run", "tiles of R x C", "... , DEFLATE level L".
std::string storageText(const FieldStorage& storage);
