#pragma once

#include <cstdint>

/// Copies the box of `edge` samples from `start` out of the dense array `from`, of extents
/// `extent` (three dimensions, slowest first; 1 for a dimension not used), into the dense
/// array `to`, samples of `sampleSize` bytes. Dimensions the box covers whole are copied as
/// one run with the one before them.
void copyBox(const void* from, const std::int32_t extent[3], const std::int32_t start[3], const std::int32_t edge[3],
             void* to, int sampleSize);
