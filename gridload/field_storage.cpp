#include "field_storage.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace {

const std::int32_t TARGET_SIDE = 512;
const std::int64_t TARGET_TILE_PIXELS = std::int64_t(TARGET_SIDE) * TARGET_SIDE;
const std::int64_t DEFAULT_TILE_ROW_BYTES = std::int64_t(64) << 20;
// What HDF4 writes per tile beside its samples: a data descriptor, the compressed element's
// header and the tile's entry in the field's table of tiles; about 30 bytes measured.
const std::int64_t TILE_RECORD_BYTES = 256;

bool parseSide(const char* begin, const char* end, std::int32_t& v)
{
    const auto r = std::from_chars(begin, end, v);
    return r.ec == std::errc() && r.ptr == end && v >= 1;
}

/// The divisor of `n` from `lo` to `hi` nearest `target` (the smaller on a tie), 0 for none.
std::int32_t nearestDivisor(std::int32_t n, std::int64_t target, std::int64_t lo, std::int64_t hi)
{
    std::int32_t best = 0;
    hi = std::min<std::int64_t>(hi, n);
    for (std::int64_t d = std::max<std::int64_t>(lo, 1); d <= hi; ++d)
        if (n % d == 0 && (best == 0 || std::llabs(d - target) < std::llabs(best - target)))
            best = static_cast<std::int32_t>(d);
    return best;
}

} // namespace

bool parseTileSize(const std::string& text, std::int32_t& rows, std::int32_t& cols)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const char* s = text.data();
    return parseSide(s, s + x, rows) && parseSide(s + x + 1, s + text.size(), cols);
}

void chooseTiles(std::int32_t height, std::int32_t width, std::int64_t pixelBytes, std::int32_t& rows,
                 std::int32_t& cols)
{
    const std::int64_t rowBudget =
        std::max<std::int64_t>(1, DEFAULT_TILE_ROW_BYTES / (std::int64_t(width) * pixelBytes));
    cols = nearestDivisor(width, TARGET_SIDE, TARGET_SIDE / 4, TARGET_SIDE * 4);
    if (cols == 0)
        cols = width;
    const std::int64_t targetRows = std::min(rowBudget, std::max<std::int64_t>(1, TARGET_TILE_PIXELS / cols));
    rows = nearestDivisor(height, targetRows, std::max<std::int64_t>(1, targetRows / 4),
                          std::min(rowBudget, targetRows * 4));
    // A height without a divisor near the target: tiles of one row, as wide as the raster, so
    // that they do not become too many.
    if (rows == 0) {
        rows = 1;
        cols = width;
    }
}

void tileEdges(const FieldShape& shape, const FieldStorage& storage, std::int32_t out[3])
{
    // Rows and columns are cut; a band dimension stays whole, but where it comes first.
    const std::string dims = shape.dimList;
    for (int d = 0; d < 3; ++d)
        out[d] = shape.edge[d];
    if (shape.rank == 2) {
        out[0] = storage.tileRows;
        out[1] = storage.tileCols;
    } else if (dims == "Band,YDim,XDim") {
        out[0] = 1, out[1] = storage.tileRows, out[2] = storage.tileCols;
    } else if (dims == "YDim,Band,XDim") {
        out[0] = storage.tileRows, out[2] = storage.tileCols;
    } else {
        out[0] = storage.tileRows, out[1] = storage.tileCols;
    }
}

std::string tilingProblem(const FieldStorage& storage, std::int32_t height, std::int32_t width,
                          std::int64_t pixelBytes, bool oneField)
{
    if (!storage.tiled())
        return "";
    const std::string tiles = std::to_string(storage.tileRows) + " x " + std::to_string(storage.tileCols);
    const std::string raster = std::to_string(height) + " x " + std::to_string(width);
    if (height % storage.tileRows != 0 || width % storage.tileCols != 0) {
        std::int32_t rows = 0, cols = 0;
        chooseTiles(height, width, pixelBytes, rows, cols);
        return "tiles of " + tiles + " do not divide the raster of " + raster +
               " pixels, as HDF-EOS2 requires; " + std::to_string(rows) + "x" + std::to_string(cols) + " would";
    }
    const std::int64_t count = std::int64_t(height / storage.tileRows) * (width / storage.tileCols);
    if (oneField && count > MAX_TILES)
        return "tiles of " + tiles + " cut the raster of " + raster + " pixels into " + std::to_string(count) +
               " tiles, more than the " + std::to_string(MAX_TILES) + " a field holds";
    const std::int64_t rowBytes = std::int64_t(storage.tileRows) * width * pixelBytes;
    if (rowBytes > MAX_TILE_ROW_BYTES)
        return "a row of tiles of " + tiles + " holds " + std::to_string(rowBytes) + " bytes, more than the " +
               std::to_string(MAX_TILE_ROW_BYTES) + " held in memory at once";
    return "";
}

std::int64_t storedFieldBound(std::int64_t rasterBytes, std::int64_t tiles, bool deflate)
{
    // zlib's deflateBound(): stored blocks of 16 KiB with 5 bytes each, and its header.
    const std::int64_t expansion = deflate ? (rasterBytes >> 12) + (rasterBytes >> 14) + tiles * 13 : 0;
    return rasterBytes + expansion + tiles * TILE_RECORD_BYTES;
}

std::string storageText(const FieldStorage& storage)
{
    if (!storage.tiled())
        return "one run";
    std::string text = "tiles of " + std::to_string(storage.tileRows) + " x " + std::to_string(storage.tileCols);
    if (storage.deflateLevel > 0)
        text += ", DEFLATE level " + std::to_string(storage.deflateLevel);
    return text;
}
