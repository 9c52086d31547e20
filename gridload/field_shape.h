#pragma once

#include "metadata.h"

#include <cstdint>

/// How a sidecar's raster becomes the grid's one field: its dimension list and the extent of
/// each dimension, slowest first, as the raw file orders the samples.
struct FieldShape {
    const char* dimList = nullptr;
    int rank = 2;
    std::int32_t edge[3] = {0, 0, 1};   ///< a third entry of 1 for two dimensions
};

/// The field's shape from `band` and `dimOrder` (consulted for two bands or more, and then
/// 0, 1 or 2).
FieldShape fieldShapeOf(const Metadata& meta);

/// Name of the extra dimension of a field of several bands.
extern const char* const BAND_DIM;
