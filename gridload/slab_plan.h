#pragma once

#include "field_shape.h"

#include <cstdint>

/// One piece of the field that is also one run of bytes in the raw file, so that one
/// positioned read and one GDwritefield carry it.
struct Slab {
    std::int32_t start[3] = {0, 0, 0};
    std::int32_t edge[3] = {1, 1, 1};
    std::int64_t offset = 0;   ///< of its first byte in the raw file
    std::int64_t bytes = 0;
};

/// How the field is cut into slabs in file order: dimensions before `cutDim` one index at a
/// time, `cutDim` in runs of `perSlab`, the dimensions after it whole. For the usual rasters
/// that is rows within each band (Band,YDim,XDim) or rows across all bands (the other orders);
/// rows far wider than a slab are cut further, a whole raster within a slab is one slab.
struct SlabPlan {
    FieldShape shape;
    int sampleSize = 1;
    int cutDim = 0;
    std::int32_t perSlab = 1;
    std::int64_t count = 0;         ///< slabs in the field
    std::int64_t bufferBytes = 0;   ///< bytes of the largest slab
};

/// Slabs of at most `maxBytes` bytes (at least one sample) of `shape` with samples of
/// `sampleSize` bytes, as few as that allows.
SlabPlan planSlabs(const FieldShape& shape, int sampleSize, std::int64_t maxBytes);

/// Slab `index` (0 to count - 1) of `plan`; slabs follow each other in the raw file.
Slab slabAt(const SlabPlan& plan, std::int64_t index);
