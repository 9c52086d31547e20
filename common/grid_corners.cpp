#include "grid_corners.h"

#include "grid_codes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// Unpacking truncates the packed value itself to a 32-bit integer.
const double UNPACK_LIMIT = 2147483648.0;

// `v` with `digits` significant digits, as %g writes it, whatever the locale.
std::string rounded(double v, int digits)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, res.ptr);
}

// `v` as "%f" writes it and strtod reads it back: six decimals. Finite values only; the
// largest double takes 309 digits before the point.
double sixDecimals(double v)
{
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    double back = v;
    std::from_chars(buf, res.ptr, back);
    return back;
}

// One axis of the box: its first and last value as the sidecar has them (left and right, or up
// and bottom), and its count of pixels.
struct Axis {
    const char* firstName;
    double first;
    const char* lastName;
    double last;
    int count;
};

// The centres of the outermost pixels of `a` lie within `bound`, in either reading of its box:
// the first and last pixels' upper-left corners (the default box), or the raster's outer
// edges; and no pixel is larger than `span`, the whole extent the axis has.
bool centresWithin(const Axis& a, double bound, double span)
{
    auto within = [bound, span](double centre, double cell) {
        return std::fabs(centre) <= bound + MAX_CORNER_OFFSET * std::fabs(cell) && std::fabs(cell) <= span;
    };
    const double outer = (a.last - a.first) / a.count;
    if (within(a.first + outer / 2, outer) && within(a.last - outer / 2, outer))
        return true;
    if (a.count < 2)
        return false;
    const double corners = (a.last - a.first) / (a.count - 1);
    return within(a.first + corners / 2, corners) && within(a.last + corners / 2, corners);
}

} // namespace

double packDegrees(double x)
{
    // Also true for NaN, so NaN and infinities end here as well.
    if (!(std::fabs(x) < PACKED_DEGREE_LIMIT))
        return std::numeric_limits<double>::quiet_NaN();
    const int sign = x < 0 ? -1 : 1;
    const double a = sign < 0 ? -x : x;
    const std::int32_t d = static_cast<std::int32_t>(a);
    const double m = (a - d) * 60.0;
    const std::int32_t mm = static_cast<std::int32_t>(m);
    const double s = (m - mm) * 60.0;
    const std::int32_t dm = d * 1000000 + mm * 1000;
    return sign * (dm + s);
}

double unpackDegrees(double x)
{
    if (!(std::fabs(x) < UNPACK_LIMIT))
        return std::numeric_limits<double>::quiet_NaN();
    const int sign = x < 0 ? -1 : 1;
    const double a = sign < 0 ? -x : x;
    const std::int32_t i = static_cast<std::int32_t>(a);
    const std::int32_t d = i / 1000000;
    const std::int32_t k = i / 1000;
    const std::int32_t mm = k - d * 1000;
    const double s = (a - d * 1000000) - mm * 1000;
    return sign * ((s / 3600.0 + mm / 60.0) + d);
}

double storedCorner(double v, bool geographic)
{
    return geographic ? unpackDegrees(sixDecimals(packDegrees(v))) : sixDecimals(v);
}

CornerProblem cornerRangeProblem(const Metadata& meta)
{
    const BBox& b = meta.bbox.values;
    const struct { const char* name; double value; } corners[] = {
        {"left", b.left}, {"up", b.up}, {"right", b.right}, {"bottom", b.bottom}};
    for (const auto& c : corners)
        if (!std::isfinite(c.value))
            return {std::string(c.name) + " is " + formatReal(c.value) + ", must be finite", ""};
    if (meta.projCode != gctp::GEO)
        return {};
    // Rows or columns centred on a pole, or on the far side of a full turn, have their outer
    // edges half a pixel beyond it; no pixel reaches further than from pole to pole, or around
    // the earth, so no accepted value is beyond 180 or 540 degrees.
    const struct {
        Axis axis;
        double bound, span;
        const char* kind;
        const char* why;
        const char* tooLarge;
    } axes[] = {
        {{"left", b.left, "right", b.right, meta.width}, 360, 360, "longitude",
         "a grid may cross the antimeridian (170 to 190) or run from 0 to 360, and its outer pixels may be centred "
         "on -360 or 360; a value beyond a full turn is no longitude but another unit (metres, say) read as degrees",
         "wider than a full turn"},
        {{"up", b.up, "bottom", b.bottom, meta.height}, 90, 180, "latitude",
         "the outer rows may be centred on a pole, with their edges half a pixel beyond it, but no further",
         "taller than from pole to pole"},
    };
    for (const auto& a : axes) {
        if (centresWithin(a.axis, a.bound, a.span))
            continue;
        const bool firstBeyond = std::fabs(a.axis.first) > a.bound;
        if (!firstBeyond && !(std::fabs(a.axis.last) > a.bound))
            return {std::string(a.axis.firstName) + " and " + a.axis.lastName + " are " + formatReal(a.axis.first) +
                        " and " + formatReal(a.axis.last) + ", which make a pixel " + a.tooLarge,
                    ""};
        const char* name = firstBeyond ? a.axis.firstName : a.axis.lastName;
        const double value = firstBeyond ? a.axis.first : a.axis.last;
        const std::string bound = formatReal(a.bound);
        return {std::string(name) + " is " + formatReal(value) + ", must be a " + a.kind + " from -" + bound +
                    " to " + bound + " degrees",
                a.why};
    }
    return {};
}

CornerProblem cornerPrecisionProblem(const Metadata& meta)
{
    const bool geographic = meta.projCode == gctp::GEO;
    const BBox& b = meta.bbox.values;
    const Axis axes[] = {{"left", b.left, "right", b.right, meta.width}, {"up", b.up, "bottom", b.bottom, meta.height}};
    const char* worstName = "";
    double worstValue = 0, worst = 0, pixel[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Axis& a = axes[i];
        // The smaller of the two readings of the box (see centresWithin): the one in which an
        // offset is more pixels.
        pixel[i] = std::fabs(a.last - a.first) / a.count;
        if (pixel[i] == 0)
            return {std::string(a.firstName) + " and " + a.lastName + " are both " + formatReal(a.first) +
                        ", which gives the pixels no " + (i == 0 ? "width" : "height"),
                    ""};
        for (const auto& [name, value] : {std::pair{a.firstName, a.first}, std::pair{a.lastName, a.last}}) {
            const double off = std::fabs(storedCorner(value, geographic) - value) / pixel[i];
            if (!(off <= worst)) {
                worst = off, worstName = name, worstValue = value;
            }
        }
    }
    if (worst <= MAX_CORNER_OFFSET)
        return {};
    const std::string unit = geographic ? "degrees" : "of the projection's unit";
    const std::string decimals = geographic ? "six decimals of packed degrees (a millionth of an arc-second)"
                                            : "six decimals of the projection's unit";
    return {std::string(worstName) + " is " + formatReal(worstValue) + ", which a grid file stores " +
                rounded(worst, 2) + " pixels off, more than " + rounded(MAX_CORNER_OFFSET, 6) + " pixels",
            "HDF-EOS2 stores a grid's corners with " + decimals + ", too few for pixels so small: the box spans " +
                rounded(pixel[0] * meta.width, 3) + " x " + rounded(pixel[1] * meta.height, 3) + " " + unit +
                " across " + std::to_string(meta.width) + " x " + std::to_string(meta.height) +
                " pixels; resample to larger pixels first (gdalwarp -tr)"};
}
