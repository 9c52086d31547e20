#pragma once

#include "metadata.h"

#include <cstdint>

/// The largest raster a grid's field takes: HDF4 files hold at most 2 GiB, and the field is
/// written with signed 32-bit counts.
const std::int64_t MAX_RASTER_BYTES = 2147483647;

/// Byte count of the raster, or -1 when it exceeds MAX_RASTER_BYTES (or any factor is below 1).
std::int64_t rasterBytes(const Metadata& meta);

/// True for the 64-bit integer number types, which a grid's field cannot hold.
bool isWideInteger(int dataType);
