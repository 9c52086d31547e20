// The cut of a field into slabs: which part of the field each slab is and where it lies in
// the raw file.
#include "grid_codes.h"
#include "slab_plan.h"

#include "rasters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Every shape uses one-byte samples from the metadata, but planSlabs takes its sample size
// separately, so each case sets the size it tests.
FieldShape shapeOf(int band, int dimOrder, int width, int height)
{
    return fieldShapeOf(kit::sampleMeta("g", width, height, band, dimOrder, numtype::UINT8));
}

// Holds one expected plan and one slab of it. In the first case, 3 bands of 4 rows of 5 one-byte
// samples under a 12-byte limit fit two 5-byte rows per slab, so each band takes two slabs, 6 in
// all. Slab 3 is band 1 from row 2, at 1 * 20 + 2 * 5 = 30, and is 10 bytes long.
struct PlanCase {
    const char* label;
    FieldShape shape;
    int sampleSize;
    std::int64_t maxBytes;
    std::int64_t count;
    std::int64_t bufferBytes;
    std::int64_t index;   // the slab checked below
    std::vector<std::int32_t> start, edge;
    std::int64_t offset, bytes;
};

std::vector<PlanCase> planCases()
{
    // A row longer than the limit is cut into runs: 10 samples under 4 bytes make runs of 4, 4 and
    // 2, so two rows give 6 slabs and slab 5 starts at sample 8 of row 1, offset 18. A row of 2^31
    // - 1 bytes in 1 MiB slabs gives 2048 slabs, the last at 2047 * 1048576 = 2146435072 and
    // holding 1048575 bytes.
    return {
        {"band-sequential: rows within each band", shapeOf(3, 0, 5, 4), 1, 12, 6, 10,
         3, {1, 2, 0}, {1, 2, 5}, 30, 10},
        {"band-sequential: last slab of a band holds the rows left", shapeOf(3, 0, 5, 5), 1, 10, 9, 10,
         2, {0, 4, 0}, {1, 1, 5}, 20, 5},
        {"band-sequential: whole bands when several fit", shapeOf(3, 0, 5, 4), 1, 45, 2, 40,
         1, {2, 0, 0}, {1, 4, 5}, 40, 20},
        {"line-interleaved: rows across all bands", shapeOf(3, 1, 5, 4), 2, 70, 2, 60,
         1, {2, 0, 0}, {2, 3, 5}, 60, 60},
        {"pixel-interleaved: rows across all bands, uneven", shapeOf(2, 2, 3, 5), 4, 50, 3, 48,
         2, {4, 0, 0}, {1, 3, 2}, 96, 24},
        {"pixel-interleaved: the whole raster within one slab", shapeOf(2, 2, 2, 3), 8, 100, 1, 96,
         0, {0, 0, 0}, {3, 2, 2}, 0, 96},
        {"one band: rows", shapeOf(1, 0, 5, 4), 1, 7, 4, 5,
         3, {3, 0}, {1, 5}, 15, 5},
        {"one band: a row wider than a slab is cut into runs", shapeOf(1, 0, 10, 2), 1, 4, 6, 4,
         5, {1, 8}, {1, 2}, 18, 2},
        {"line-interleaved: a row wider than a slab, bands of it", shapeOf(3, 1, 4, 2), 2, 20, 4, 16,
         3, {1, 2, 0}, {1, 1, 4}, 40, 8},
        {"pixel-interleaved: a pixel wider than a slab", shapeOf(7, 2, 1, 1), 1, 3, 3, 3,
         2, {0, 0, 6}, {1, 1, 1}, 6, 1},
        {"a row of 2^31 - 1 samples", shapeOf(1, 0, 2147483647, 1), 1, 1 << 20, 2048, 1 << 20,
         2047, {0, 2146435072}, {1, 1048575}, 2146435072, 1048575},
        {"a limit below one sample still moves one sample", shapeOf(1, 0, 2, 2), 8, 3, 4, 8,
         3, {1, 1}, {1, 1}, 24, 8},
    };
}

// Positions in the raw file (in samples) of the elements of a hyperslab, in the order the
// field stores them.
std::vector<std::int64_t> elementsOf(const FieldShape& g, const Slab& s)
{
    std::vector<std::int64_t> out;
    std::int32_t at[3] = {0, 0, 0};
    // Steps through the hyperslab like an odometer, with at holding the position inside it and the
    // last dimension turning fastest. Each element's index is built row-major over the field's
    // edges, so edges {3, 4, 5} and a slab at {1, 2, 0} give 1 * 20 + 2 * 5 = 30 first.
    for (;;) {
        std::int64_t linear = 0;
        for (int d = 0; d < g.rank; ++d)
            linear = linear * g.edge[d] + s.start[d] + at[d];
        out.push_back(linear);
        int d = g.rank - 1;
        // A dimension that reaches its edge wraps to 0 and carries into the dimension before it.
        // When the first dimension wraps too, every element has been listed.
        while (d >= 0 && ++at[d] == s.edge[d])
            at[d--] = 0;
        if (d < 0)
            return out;
    }
}

} // namespace

TEST(SlabPlan, SlabsAndTheirPlaceInTheRawFile)
{
    for (const auto& c : planCases()) {
        SCOPED_TRACE(c.label);
        const SlabPlan plan = planSlabs(c.shape, c.sampleSize, c.maxBytes);
        EXPECT_EQ(plan.count, c.count);
        EXPECT_EQ(plan.bufferBytes, c.bufferBytes);
        // slabAt is given the index directly, without fetching any earlier slab first.
        const Slab s = slabAt(plan, c.index);
        EXPECT_EQ(std::vector<std::int32_t>(s.start, s.start + c.shape.rank), c.start);
        EXPECT_EQ(std::vector<std::int32_t>(s.edge, s.edge + c.shape.rank), c.edge);
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.bytes, c.bytes);
    }
}

// Whatever the cut, the slabs in order are the raw file from its first byte to its last,
// each the run of bytes that its hyperslab of the field holds, none beyond the buffer.
TEST(SlabPlan, SlabsFollowEachOtherThroughTheWholeRawFile)
{
    std::vector<std::pair<std::string, FieldShape>> shapes;
    // dimOrder matters only with several bands, so one band is taken with dimOrder 0 only.
    for (int band : {1, 2, 5})
        for (int dimOrder : {0, 1, 2})
            if (band > 1 || dimOrder == 0)
                shapes.push_back({std::to_string(band) + " bands, dimOrder " + std::to_string(dimOrder),
                                   shapeOf(band, dimOrder, 7, 6)});
    for (const auto& [name, shape] : shapes)
        for (int sampleSize : {1, 2, 8})
            for (std::int64_t maxBytes : {1, 5, 8, 13, 35, 64, 99, 420, 10000}) {
                SCOPED_TRACE(name + ", samples of " + std::to_string(sampleSize) + " bytes, at most " +
                             std::to_string(maxBytes) + " bytes");
                const SlabPlan plan = planSlabs(shape, sampleSize, maxBytes);
                const std::int64_t total =
                    std::int64_t(shape.edge[0]) * shape.edge[1] * shape.edge[2] * sampleSize;
                std::int64_t next = 0, largest = 0;
                for (std::int64_t i = 0; i < plan.count; ++i) {
                    const Slab s = slabAt(plan, i);
                    ASSERT_EQ(s.offset, next) << "slab " << i;
                    // A limit below one sample still moves a whole sample, hence the larger of the
                    // two.
                    ASSERT_LE(s.bytes, std::max<std::int64_t>(maxBytes, sampleSize)) << "slab " << i;
                    // The slab's elements must be exactly the consecutive samples from its offset,
                    // so each slab is one contiguous read of the raw file.
                    std::vector<std::int64_t> run(s.bytes / sampleSize);
                    for (size_t k = 0; k < run.size(); ++k)
                        run[k] = s.offset / sampleSize + std::int64_t(k);
                    ASSERT_EQ(elementsOf(shape, s), run) << "slab " << i;
                    next += s.bytes;
                    largest = std::max(largest, s.bytes);
                }
                EXPECT_EQ(next, total);
                // The buffer holds the largest slab and no more.
                EXPECT_EQ(plan.bufferBytes, largest);
            }
}
