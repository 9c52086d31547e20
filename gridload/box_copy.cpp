/*
 * Copies a box out of a dense three-dimensional array with as few memcpy calls as it can: one call
 * for a box of whole planes, one per plane for whole rows, otherwise one per row.
 */
#include "box_copy.h"

#include <cstring>

void copyBox(const void* from, const std::int32_t extent[3], const std::int32_t start[3], const std::int32_t edge[3],
             void* to, int sampleSize)
{
    const auto* in = static_cast<const unsigned char*>(from);
    auto* out = static_cast<unsigned char*>(to);
    const std::int64_t s = sampleSize;
    // Bytes of one index of each dimension in the source.
    const std::int64_t step2 = s, step1 = extent[2] * step2, step0 = extent[1] * step1;
    std::int64_t run = edge[2] * step2;
    // When whole planes are copied, start[1] and start[2] are ignored, so the box must then start
    // at 0 in both.
    const bool wholeRows = edge[2] == extent[2];
    const bool wholePlanes = wholeRows && edge[1] == extent[1];
    if (wholePlanes) {
        std::memcpy(out, in + start[0] * step0, static_cast<size_t>(edge[0] * step0));
        return;
    }
    for (std::int32_t i = 0; i < edge[0]; ++i) {
        const unsigned char* plane = in + (start[0] + i) * step0 + start[1] * step1 + start[2] * step2;
        if (wholeRows) {
            run = edge[1] * step1;
            std::memcpy(out, plane, static_cast<size_t>(run));
            out += run;
            continue;
        }
        // With extent {1,4,6}, start {0,1,2}, edge {1,2,3} and 2-byte samples, step1 is 12 and run
        // is 6, so 6 bytes are copied from offsets 16 and 28.
        for (std::int32_t j = 0; j < edge[1]; ++j, out += run)
            std::memcpy(out, plane + j * step1, static_cast<size_t>(run));
    }
}
