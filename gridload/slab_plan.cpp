/*
 * Cuts a field of up to three dimensions into slabs that are each one contiguous run of bytes in
 * the raw file. planSlabs walks outward from the first dimension until one index of it fits the
 * byte limit. That dimension becomes the cut, taken in runs of as many indices as fit. slabAt
 * turns a slab number back into start, extent, byte offset and size. It relies only on the plan,
 * so slabs can be worked out in any order.
 */
#include "slab_plan.h"

#include <algorithm>

namespace {

/// Samples of one index of dimension `dim`: the product of the extents after it.
std::int64_t samplesPerIndex(const FieldShape& shape, int dim)
{
    std::int64_t n = 1;
    for (int d = dim + 1; d < shape.rank; ++d)
        n *= shape.edge[d];
    return n;
}

/// Slabs of `perSlab` indices it takes to cover `extent` indices.
std::int64_t runsAlong(std::int32_t extent, std::int32_t perSlab)
{
    return (std::int64_t(extent) + perSlab - 1) / perSlab;
}

} // namespace

SlabPlan planSlabs(const FieldShape& shape, int sampleSize, std::int64_t maxBytes)
{
    SlabPlan plan;
    plan.shape = shape;
    plan.sampleSize = sampleSize;
    // Raising the limit to one sample guarantees that the last dimension, whose one index is a
    // single sample, always fits. That keeps indexBytes at or below maxBytes and perSlab at least
    // 1.
    maxBytes = std::max<std::int64_t>(maxBytes, sampleSize);

    // The outermost dimension one index of which fits; the last one always does.
    int cut = 0;
    // Example: shape (3,100,200) with 2-byte samples and maxBytes 10000. Dimension 0 needs
    // 20000*2=40000 bytes per index, too many, so the cut becomes 1 at 200*2=400 bytes per index.
    while (cut < shape.rank - 1 && samplesPerIndex(shape, cut) * sampleSize > maxBytes)
        ++cut;
    const std::int64_t indexBytes = samplesPerIndex(shape, cut) * sampleSize;
    plan.cutDim = cut;
    plan.perSlab = static_cast<std::int32_t>(
        std::min<std::int64_t>(shape.edge[cut], maxBytes / indexBytes));
    plan.bufferBytes = plan.perSlab * indexBytes;

    std::int64_t outer = 1;
    for (int d = 0; d < cut; ++d)
        outer *= shape.edge[d];
    // Every index combination before the cut gets its own runs: 3 bands times 4 runs of 25 rows
    // gives 12 slabs.
    plan.count = outer * runsAlong(shape.edge[cut], plan.perSlab);
    return plan;
}

Slab slabAt(const SlabPlan& plan, std::int64_t index)
{
    const FieldShape& g = plan.shape;
    const int cut = plan.cutDim;
    const std::int64_t runs = runsAlong(g.edge[cut], plan.perSlab);

    Slab s;
    // Slab numbers count runs fastest, then the dimensions before the cut with the innermost
    // fastest. This matches raw-file order.
    std::int64_t outer = index / runs;
    for (int d = cut - 1; d >= 0; --d) {
        s.start[d] = static_cast<std::int32_t>(outer % g.edge[d]);
        outer /= g.edge[d];
    }
    // Example: index 5 with 4 runs gives outer 1 (band 1) and run 1, so the slab starts at row 25
    // with 25 rows.
    s.start[cut] = static_cast<std::int32_t>(index % runs * plan.perSlab);
    s.edge[cut] = std::min(plan.perSlab, g.edge[cut] - s.start[cut]);
    for (int d = cut + 1; d < g.rank; ++d)
        s.edge[d] = g.edge[d];

    // Because the slab is contiguous, its offset is just the row-major index of its start. Band 1,
    // row 25, column 0 gives (1*100+25)*200 = 25000 samples, or 50000 bytes.
    std::int64_t first = 0, samples = 1;
    for (int d = 0; d < g.rank; ++d) {
        first = first * g.edge[d] + s.start[d];
        samples *= s.edge[d];
    }
    s.offset = first * plan.sampleSize;
    s.bytes = samples * plan.sampleSize;
    return s;
}
