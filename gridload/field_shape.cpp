/*
 * Maps the band count and dimension order to the field's dimension list and extents; both tables
 * are indexed by dimOrder.
 */
#include "field_shape.h"

const char* const BAND_DIM = "Band";

FieldShape fieldShapeOf(const Metadata& meta)
{
    static const char* const kDimLists[3] = {"Band,YDim,XDim", "YDim,Band,XDim", "YDim,XDim,Band"};
    FieldShape g;
    // With fewer than two bands the field is two-dimensional, whatever dimOrder holds.
    if (meta.band < 2) {
        g.dimList = "YDim,XDim";
        g.rank = 2;
        g.edge[0] = meta.height;
        g.edge[1] = meta.width;
        g.edge[2] = 1;
        return g;
    }
    // For dimOrder 1, 3 bands and 100 x 200 pixels, the edges are {100, 3, 200}.
    const std::int32_t edges[3][3] = {
        {meta.band, meta.height, meta.width},
        {meta.height, meta.band, meta.width},
        {meta.height, meta.width, meta.band},
    };
    g.dimList = kDimLists[meta.dimOrder];
    g.rank = 3;
    for (int i = 0; i < 3; ++i)
        g.edge[i] = edges[meta.dimOrder][i];
    return g;
}
