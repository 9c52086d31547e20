#pragma once

#include "metadata.h"

#include <string>

/// Decimal degrees to packed degrees (DDDMMMSSS.SS, sign on the whole value), as the grid
/// interface takes a geographic grid's corners. Minutes are truncated, never rounded: 10.1
/// gives 10005060. NaN for NaN, for infinities and for magnitudes of PACKED_DEGREE_LIMIT or
/// more, where degrees x 1000000 no longer fits the 32-bit integer the form is built in.
double packDegrees(double x);

/// Packed degrees to decimal degrees; minute and second fields are not range-checked. NaN for
/// NaN, for infinities and for magnitudes of 2147483648 or more, whose integer part does not
/// fit a 32-bit integer.
double unpackDegrees(double x);

/// The largest distance, in pixels, by which the corners as a grid file stores them may place
/// the raster's edges away from the sidecar's.
constexpr double MAX_CORNER_OFFSET = 0.001;

/// The corner value `v` as a reader of the grid file gets it back: HDF-EOS2 writes corners into
/// the structural metadata with six decimals, of packed degrees for a geographic grid (a
/// millionth of an arc-second) and of the projection's unit for the others.
double storedCorner(double v, bool geographic);

/// What is wrong with a grid's corners: `what` for a message of one line ("up is 900, must be
/// a latitude from -90 to 90 degrees"), `why` the rule's reason; both empty when nothing is.
struct CornerProblem {
    std::string what;
    std::string why;
    bool found() const { return !what.empty(); }
};

/// The first corner of `meta` that is no number, or, for a geographic grid, no latitude
/// (beyond 90 degrees) or longitude (beyond 360 degrees) by more than half a pixel.
CornerProblem cornerRangeProblem(const Metadata& meta);

/// Where the corners as the grid file stores them (storedCorner) would place the raster more
/// than MAX_CORNER_OFFSET pixels away from the sidecar's corners, or its pixels have no size
/// along an axis. `meta` has passed cornerRangeProblem, and its width and height are at least 1.
CornerProblem cornerPrecisionProblem(const Metadata& meta);
