/*
 * Turns what a grid file stores into a reading of it: the corner convention, the projection's name
 * and PROJ string, the spheroid, the EPSG code, the geotransform and the extent. readingOf resets
 * the result, picks the corner convention, rejects any origin other than upper left, finds the
 * projection in the table, then runs projOf, epsgOf and geometryOf in that order. Each step
 * returns "" or a reason, and the first reason ends the reading with the result partly filled.
 * Angles among the parameters, and the corners of geographic grids, are stored in packed DMS and
 * converted to decimal degrees through HDF-EOS2.
 */
#include "grid_reading.h"

#include "grid_codes.h"
#include "metadata.h"

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

// GCTP's spheroid table and its rule for semi-axes given as parameters (code -1), as HDF-EOS2
// passes them on.
extern "C" void sphdz(long isph, double* parm, double* r_major, double* r_minor, double* radius);

namespace {

// A parameter of a projection: where GCTP reads it, what it is, and whether it is an angle
// (packed DMS in the grid).
struct Param {
    // The slot of StoredGrid::params that holds the parameter.
    int index;
    const char* name;
    const char* proj;   ///< its PROJ parameter
    bool angle;
};

// Added after every projection's own parameters in projOf; geographic and UTM grids return before
// reaching them.
const Param kFalseOrigin[] = {{6, "false easting", "x_0", false}, {7, "false northing", "y_0", false}};

// The projections this project writes, with the PROJ method and the parameters of each.
const struct Projection {
    int code;
    const char* name;
    const char* proj;
    std::vector<Param> params;
} kProjections[] = {
    {gctp::GEO, "geographic", "longlat", {}},
    {gctp::UTM, "UTM", "utm", {}},
    {gctp::TM, "transverse Mercator", "tmerc",
     {{2, "scale factor", "k_0", false}, {4, "central meridian", "lon_0", true}, {5, "latitude of origin", "lat_0", true}}},
    {gctp::ALBERS, "Albers conic equal-area", "aea",
     {{2, "first standard parallel", "lat_1", true}, {3, "second standard parallel", "lat_2", true},
      {4, "central meridian", "lon_0", true}, {5, "latitude of origin", "lat_0", true}}},
    {gctp::LAMCC, "Lambert conformal conic", "lcc",
     {{2, "first standard parallel", "lat_1", true}, {3, "second standard parallel", "lat_2", true},
      {4, "central meridian", "lon_0", true}, {5, "latitude of origin", "lat_0", true}}},
    {gctp::MERCAT, "Mercator", "merc",
     {{4, "central meridian", "lon_0", true}, {5, "latitude of true scale", "lat_ts", true}}},
    {gctp::PS, "polar stereographic", "stere",
     {{4, "longitude down from the pole", "lon_0", true}, {5, "latitude of true scale", "lat_ts", true}}},
    {gctp::LAMAZ, "Lambert azimuthal equal-area", "laea",
     {{4, "longitude of the centre", "lon_0", true}, {5, "latitude of the centre", "lat_0", true}}},
    {gctp::POLYC, "polyconic", "poly",
     {{4, "central meridian", "lon_0", true}, {5, "latitude of origin", "lat_0", true}}},
    // Written with the one parallel twice where it has one.
    {gctp::EQUIDC, "equidistant conic", "eqdc",
     {{2, "first standard parallel", "lat_1", true}, {3, "second standard parallel", "lat_2", true},
      {4, "central meridian", "lon_0", true}, {5, "latitude of origin", "lat_0", true}}},
    {gctp::STEREO, "stereographic", "stere",
     {{4, "longitude of the centre", "lon_0", true}, {5, "latitude of the centre", "lat_0", true}}},
    {gctp::AZMEQD, "azimuthal equidistant", "aeqd",
     {{4, "longitude of the centre", "lon_0", true}, {5, "latitude of the centre", "lat_0", true}}},
    {gctp::SNSOID, "sinusoidal", "sinu", {{4, "central meridian", "lon_0", true}}},
    {gctp::EQRECT, "equirectangular", "eqc",
     {{4, "central meridian", "lon_0", true}, {5, "latitude of true scale", "lat_ts", true}}},
    {gctp::MOLL, "Mollweide", "moll", {{4, "central meridian", "lon_0", true}}},
};

// A linear search of the table; nullptr for any code not listed, which readingOf reports as a
// projection no grid holds.
const Projection* projectionOf(int code)
{
    for (const Projection& p : kProjections)
        if (p.code == code)
            return &p;
    return nullptr;
}

// Converts packed DMS to decimal degrees with HDF-EOS2's EHconvAng.
double degrees(double packed)
{
    return EHconvAng(packed, HDFE_DMS_DEG);
}

std::string number(double v)
{
    return plainNumber(v);
}

// The spheroid as PROJ takes it, and by name: WGS 84 and GRS 80 by their datums, which readers
// take as one within metres (the only datums a grid of this project stands for).
std::string earthOf(const StoredGrid& g, std::string& name)
{
    // WGS 84 and GRS 80 are named directly; any other code goes through GCTP's sphdz, which for
    // code -1 takes the semi-axes from the parameters.
    if (g.sphereCode == gctp::SPHERE_WGS_84) {
        name = "WGS 84 (sphere code 12)";
        return "+datum=WGS84";
    }
    if (g.sphereCode == gctp::SPHERE_GRS_1980) {
        name = "GRS 80 (sphere code 8)";
        return "+ellps=GRS80 +towgs84=0,0,0";
    }
    // sphdz takes a 15-slot parameter array; the 13 stored parameters are copied and the last two
    // stay 0.
    double parm[15] = {};
    std::copy(g.params, g.params + 13, parm);
    double a = 0, b = 0, radius = 0;
    sphdz(g.sphereCode, parm, &a, &b, &radius);
    const std::string code = "sphere code " + std::to_string(g.sphereCode);
    // Axes that differ by at most a billionth of a are taken as a sphere: a = b = 6371007.181
    // gives "+R=6371007.181".
    if (std::fabs(a - b) <= 1e-9 * a) {
        name = "a sphere of radius " + number(a) + " m (" + code + ")";
        return "+R=" + number(a);
    }
    name = "semi-axes " + number(a) + " and " + number(b) + " m (" + code + ")";
    return "+a=" + number(a) + " +b=" + number(b);
}

// The EPSG code of the grid: its crs attribute, or, on grids made before there was one for
// them, WGS 84 geographic or UTM by their codes.
std::string epsgOf(const StoredGrid& g, GridReading& r)
{
    if (g.hasCrs) {
        const std::string prefix = "EPSG:";
        char* end = nullptr;
        // strtol runs only when the text starts with "EPSG:", case-sensitively; otherwise code is
        // 0 and the code <= 0 test stops before end, still null, is read.
        const long code = g.crs.compare(0, prefix.size(), prefix) == 0
                              ? std::strtol(g.crs.c_str() + prefix.size(), &end, 10) : 0;
        // "EPSG:32633" gives 32633; "EPSG:326x" is refused because end points at 'x', and
        // "epsg:4326" because of its case.
        if (code <= 0 || code > 999999999 || *end != '\0')
            return "the grid's crs attribute \"" + g.crs + "\" is no EPSG code";
        r.epsg = static_cast<int>(code);
        r.epsgSource = "the grid's crs attribute";
        return "";
    }
    if (g.projCode == gctp::GEO) {
        r.epsg = 4326;
        r.epsgSource = "no crs attribute: a geographic grid without one is on WGS 84";
    } else if (g.projCode == gctp::UTM && g.sphereCode == gctp::SPHERE_WGS_84) {
        // Zone 33 gives 32600 + 33 = 32633; zone -21 gives 32700 + 21 = 32721.
        r.epsg = g.zoneCode > 0 ? 32600 + g.zoneCode : 32700 - g.zoneCode;
        r.epsgSource = "no crs attribute: a UTM zone on WGS 84 by its codes";
    } else {
        // epsg keeps the value the reset in readingOf gave it.
        r.epsgSource = "none: the grid has no crs attribute";
    }
    return "";
}

std::string projOf(const StoredGrid& g, const Projection& p, GridReading& r)
{
    std::string earthName;
    const std::string earth = earthOf(g, earthName);
    std::string proj = "+proj=" + std::string(p.proj);
    // Geographic grids get WGS 84 whatever their sphere code, and no parameters.
    if (p.code == gctp::GEO) {
        // HDF-EOS2 keeps no spheroid for geographic grids.
        r.earth = "none (geographic grids store none)";
        r.proj = proj + " +datum=WGS84 +no_defs";
        return "";
    }
    r.earth = earthName;
    if (p.code == gctp::UTM) {
        // Zones run from 1 to 60 in either sign; 0 and anything beyond 60 are refused.
        if (g.zoneCode == 0 || std::abs(g.zoneCode) > 60)
            return "UTM zone " + std::to_string(g.zoneCode) + " is no zone";
        r.parameters = "zone " + std::to_string(g.zoneCode);
        // Zone -21 on WGS 84 gives "+proj=utm +zone=21 +south +datum=WGS84 +units=m +no_defs".
        r.proj = proj + " +zone=" + std::to_string(std::abs(g.zoneCode)) + (g.zoneCode < 0 ? " +south" : "") + " " +
                 earth + " +units=m +no_defs";
        return "";
    }
    // A copy, so the false origin is appended without changing the table.
    std::vector<Param> params = p.params;
    params.insert(params.end(), std::begin(kFalseOrigin), std::end(kFalseOrigin));
    for (const Param& q : params) {
        // Angles are converted to degrees; scale factors and the false origin are used as stored.
        const double v = q.angle ? degrees(g.params[q.index]) : g.params[q.index];
        r.parameters += std::string(r.parameters.empty() ? "" : ", ") + q.name + " " + number(v);
        proj += " +" + std::string(q.proj) + "=" + number(v);
        // GCTP's polar stereographic takes its pole from the latitude of true scale.
        if (p.code == gctp::PS && q.index == 5)
            proj += std::string(" +lat_0=") + (v < 0 ? "-90" : "90");
    }
    r.proj = proj + " " + earth + " +units=m +no_defs";
    return "";
}

// The box and the geotransform by the corner convention in force.
std::string geometryOf(const StoredGrid& g, GridReading& r)
{
    const bool geographic = g.projCode == gctp::GEO;
    auto corner = [geographic](double v) { return geographic ? degrees(v) : v; };
    const double left = corner(g.upLeft[0]), up = corner(g.upLeft[1]);
    const double right = corner(g.lowRight[0]), bottom = corner(g.lowRight[1]);
    r.box[0] = left, r.box[1] = up, r.box[2] = right, r.box[3] = bottom;
    // With outer edges the span covers width pixels, with first and last centres width - 1: left
    // 0, right 90 and 10 columns give dx 9 or 10.
    const bool outer = r.corners == CORNERS_OUTER_EDGES;
    // First-and-last corners need two rows and two columns, or the division below is by zero.
    if (!outer && (g.width < 2 || g.height < 2))
        return "a grid of one row or column gives its pixels no size by the corners of its first and last pixels";
    const double columns = outer ? g.width : g.width - 1, rows = outer ? g.height : g.height - 1;
    const double dx = (right - left) / columns, dy = (up - bottom) / rows;
    // The negated comparisons also catch NaN, so a box with right left of left, or with the bottom
    // above the top, is refused.
    if (!(dx > 0) || !(dy > 0) || !std::isfinite(dx) || !std::isfinite(dy))
        return "the corners (" + number(left) + ", " + number(up) + ") and (" + number(right) + ", " +
               number(bottom) + ") do not span the raster from the upper left to the lower right";
    // GDAL's order: origin x, pixel width, row rotation, origin y, column rotation, and the
    // negated pixel height of a north-up raster.
    const double gt[6] = {left, dx, 0, up, 0, -dy};
    std::copy(gt, gt + 6, r.geotransform);
    r.extent[0] = left;
    // For first-and-last corners the extent is computed from the pixel size: up 50, 6 rows and
    // bottom 45 give dy 1 and an extent bottom of 44.
    r.extent[1] = outer ? bottom : up - g.height * dy;
    r.extent[2] = outer ? right : left + g.width * dx;
    r.extent[3] = up;
    return "";
}

} // namespace

// Fixed notation of the shortest text that reads back as v; 400 characters exceed the 309 digits
// of the largest double, and formatReal is used only if to_chars still fails.
std::string plainNumber(double v)
{
    char text[400];   // the longest a double gets without an exponent, and more
    const auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return res.ec == std::errc() ? std::string(text, res.ptr) : formatReal(v);
}

std::string readingOf(const StoredGrid& g, const std::string& corners, GridReading& r)
{
    // Reset so that no field of an earlier reading survives a failure.
    r = GridReading{};
    // Precedence: the convention asked for, then the grid's attribute, then CORNERS_FIRST_LAST.
    if (!corners.empty()) {
        r.corners = corners;
        r.cornersSource = "as asked";
    } else if (g.hasCorners) {
        r.corners = g.corners;
        r.cornersSource = "the grid's corners attribute";
    } else {
        r.corners = CORNERS_FIRST_LAST;
        r.cornersSource = "no corners attribute: the default";
    }
    // The check applies to every source, so an asked-for value or an attribute value of any other
    // text is refused.
    if (r.corners != CORNERS_FIRST_LAST && r.corners != CORNERS_OUTER_EDGES)
        return "the corner convention \"" + r.corners + "\" is neither " + CORNERS_FIRST_LAST + " nor " +
               CORNERS_OUTER_EDGES;
    // Other origins turn the field; this project writes none.
    if (g.originCode != HDFE_GD_UL)
        return "the grid's origin code is " + std::to_string(g.originCode) +
               ", not 0: its first row and column are not its upper left ones";
    const Projection* p = projectionOf(g.projCode);
    if (!p)
        return "GCTP projection " + std::to_string(g.projCode) + " is none that a grid of this project holds";
    r.projection = p->name + std::string(" (GCTP projection ") + std::to_string(p->code) + ")";
    // projOf runs before epsgOf, and geometryOf comes last because it reads r.corners set above.
    if (std::string why = projOf(g, *p, r); !why.empty())
        return why;
    if (std::string why = epsgOf(g, r); !why.empty())
        return why;
    return geometryOf(g, r);
}
