#pragma once

#include "metadata.h"

#include <cstdint>

/// The largest grid file: HDF4 addresses a file with signed 32-bit offsets.
const std::int64_t MAX_HDF_FILE_BYTES = 2147483647;

/// Room kept in a grid file for what HDF4 and HDF-EOS2 write beside the field: before it the
/// file's header and table of contents, after it, while closing, the structural metadata of
/// 32000 bytes and the records of dimensions and attributes; 36 KB at most as measured, for
/// grid names of 64 characters, a Band dimension, a crs and a fill value.
const std::int64_t HDF_STRUCTURE_BYTES = 1 << 20;

/// The largest raster a grid's field takes (2047 MiB): a larger one would push the library's
/// records past the last offset it can address, where it writes them over the field instead.
const std::int64_t MAX_RASTER_BYTES = MAX_HDF_FILE_BYTES + 1 - HDF_STRUCTURE_BYTES;

/// Byte count of the raster, or -1 when it exceeds MAX_RASTER_BYTES (or any factor is below 1).
std::int64_t rasterBytes(const Metadata& meta);

/// Byte count of the raster whatever its size, or -1 when a factor is below 1 or it exceeds
/// 2^62 bytes.
std::int64_t wholeRasterBytes(const Metadata& meta);

/// True for the 64-bit integer number types, which a grid's field cannot hold.
bool isWideInteger(int dataType);
