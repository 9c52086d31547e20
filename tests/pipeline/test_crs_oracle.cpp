// Where grids in every coordinate system a grid holds put their pixels, by an oracle that shares
// nothing with the programs: GDAL writes each input (gdalwarp), HDF-EOS2 reads back what the
// grid stores (GDprojinfo, GDgridinfo), and usgs_oracle.py places the grid by GDAL's
// importFromUSGS with packed-DMS angles and PROJ's inverse of the GeoTIFF's own positions. Not
// GDAL's reading of the grid (it takes the angles for radians). GCTP's own formulas place the
// grid too (its inverse, called as GCTP declares it), and so does Debian's HDF-EOS2 runtime
// (GDij2ll), where it reads the codes right: it misreads negative zones and sphere -1.
#include "files.h"
#include "gdal.h"
#include "geotiff_fixture.h"
#include "grid_codes.h"
#include "metadata.h"
#include "programs.h"

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using kit::runProgram;
using kit::ScopedTempDir;

// GCTP's inverse projections (libgctp), as its header declares them.
extern "C" void inv_init(long insys, long inzone, double* inparm, long inspheroid, char* fn27, char* fn83,
                         long* iflg, long (*inv_trans[])(double, double, double*, double*));

namespace {

// What a grid's structure holds, as HDF-EOS2 reads it back.
struct StoredGrid {
    int32 proj = -1, zone = -1, sphere = -1;
    double params[16] = {};
    double upLeft[2] = {}, lowRight[2] = {};
    std::string crs;
};

bool readGrid(const std::string& path, const std::string& name, StoredGrid& g)
{
    const int32 fid = GDopen(const_cast<char*>(path.c_str()), DFACC_READ);
    const int32 gid = fid == -1 ? -1 : GDattach(fid, const_cast<char*>(name.c_str()));
    int32 xdim = 0, ydim = 0, type = 0, count = 0;
    const bool read = gid != -1 && GDprojinfo(gid, &g.proj, &g.zone, &g.sphere, g.params) == 0 &&
                      GDgridinfo(gid, &xdim, &ydim, g.upLeft, g.lowRight) == 0;
    if (read && GDattrinfo(gid, const_cast<char*>("crs"), &type, &count) == 0) {
        g.crs.assign(static_cast<size_t>(count), '\0');
        GDreadattr(gid, const_cast<char*>("crs"), &g.crs[0]);
    }
    if (gid != -1)
        GDdetach(gid);
    if (fid != -1)
        GDclose(fid);
    return read;
}

std::string jsonNumber(double v)
{
    return formatReal(v);
}

double packedToDegrees(double packed)
{
    const double a = std::fabs(packed);
    const double d = std::floor(a / 1e6), m = std::floor((a - d * 1e6) / 1e3), s = a - d * 1e6 - m * 1e3;
    return std::copysign(d + m / 60 + s / 3600, packed);
}

// Pixels of a grid, on an n x n lattice of whole rows and columns, with the longitudes and
// latitudes a reader gives them.
struct Placed {
    int32 col = 0, row = 0;
    double lon = 0, lat = 0;
};

std::vector<Placed> lattice(int32 width, int32 height, int n = 11)
{
    std::vector<Placed> points;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            points.push_back({static_cast<int32>(std::lround(i * (width - 1.0) / (n - 1))),
                              static_cast<int32>(std::lround(j * (height - 1.0) / (n - 1))), 0, 0});
    return points;
}

// GCTP's own inverse of the grid's positions of those pixels (the first and last pixels'
// positions are the corners); false when GCTP refuses the parameters.
bool byGctp(const StoredGrid& g, int32 width, int32 height, std::vector<Placed>& points)
{
    long (*inverse[100])(double, double, double*, double*) = {};
    double params[15] = {};
    std::copy(g.params, g.params + 15, params);
    long flag = 0;
    inv_init(g.proj, g.zone, params, g.sphere, const_cast<char*>(""), const_cast<char*>(""), &flag, inverse);
    if (flag != 0 || !inverse[g.proj])
        return false;
    const double dx = (g.lowRight[0] - g.upLeft[0]) / (width - 1), dy = (g.lowRight[1] - g.upLeft[1]) / (height - 1);
    constexpr double kDegree = 180 / 3.14159265358979323846;
    for (Placed& p : points) {
        inverse[g.proj](g.upLeft[0] + p.col * dx, g.upLeft[1] + p.row * dy, &p.lon, &p.lat);
        p.lon *= kDegree, p.lat *= kDegree;
    }
    return true;
}

// HDF-EOS2's GDij2ll: it takes the corners as the outer edges of pixels centred on them.
bool byGdij2ll(const StoredGrid& g, int32 width, int32 height, std::vector<Placed>& points)
{
    const double dx = (g.lowRight[0] - g.upLeft[0]) / (width - 1), dy = (g.lowRight[1] - g.upLeft[1]) / (height - 1);
    double upLeft[2] = {g.upLeft[0] - dx / 2, g.upLeft[1] - dy / 2};
    double lowRight[2] = {g.lowRight[0] + dx / 2, g.lowRight[1] + dy / 2};
    double params[16] = {};
    std::copy(g.params, g.params + 16, params);
    for (Placed& p : points)
        if (GDij2ll(g.proj, g.zone, params, g.sphere, width, height, upLeft, lowRight, 1, &p.row, &p.col, &p.lon,
                    &p.lat, HDFE_CENTER, HDFE_GD_UL) != 0)
            return false;
    return true;
}

std::string pointsJson(const std::vector<Placed>& points)
{
    std::string text;
    for (const Placed& p : points)
        text += std::string(text.empty() ? "" : ",") + "[" + std::to_string(p.col) + "," + std::to_string(p.row) +
                "," + formatReal(p.lon) + "," + formatReal(p.lat) + "]";
    return "[" + text + "]";
}

std::string givenJson(const std::vector<std::pair<std::string, std::vector<Placed>>>& given)
{
    std::string text;
    for (const auto& [name, points] : given)
        text += std::string(text.empty() ? "" : ",") + "\"" + name + "\":" + pointsJson(points);
    return given.empty() ? "" : ",\"given\":{" + text + "}";
}

// The oracle's request for the grid `g` made from `tif`, with positions other readers gave.
std::string oracleRequest(const std::string& tif, const StoredGrid& g,
                          const std::vector<std::pair<std::string, std::vector<Placed>>>& given = {})
{
    std::string params;
    for (int i = 0; i < 13; ++i)
        params += (i ? "," : "") + jsonNumber(g.params[i]);
    return "{\"tif\":\"" + tif + "\",\"proj\":" + std::to_string(g.proj) + ",\"zone\":" + std::to_string(g.zone) +
           ",\"sphere\":" + std::to_string(g.sphere) + ",\"params\":[" + params + "],\"ul\":[" +
           jsonNumber(g.upLeft[0]) + "," + jsonNumber(g.upLeft[1]) + "],\"lr\":[" + jsonNumber(g.lowRight[0]) + "," +
           jsonNumber(g.lowRight[1]) + "],\"n\":11" + givenJson(given) + "}";
}

// The Python that has GDAL's bindings (Debian's python3-gdal), not whichever is first on PATH.
bool haveOracle()
{
    return kit::runProgram(ORACLE_PYTHON, {ORACLE_PYTHON, "-c", "from osgeo import gdal, osr"}).status == 0;
}

// The largest distance in metres between where the grid and the GeoTIFF put the lattice, or -1
// after a message when the oracle fails; with the largest distances of the positions given.
double worstDistance(const std::string& request, std::string* srs = nullptr,
                     std::vector<std::pair<std::string, double>>* given = nullptr)
{
    const auto r = kit::runProgram(ORACLE_PYTHON, {ORACLE_PYTHON, ORACLE_SCRIPT, request});
    const std::vector<double> worst = kit::jsonNumbers(r.out, "worst");
    if (r.status != 0 || worst.size() != 1) {
        ADD_FAILURE() << "the oracle failed: " << r.err << r.out;
        return -1;
    }
    if (srs) {
        const size_t at = r.out.find("\"srs\":\"");
        *srs = at == std::string::npos ? "" : r.out.substr(at + 7, r.out.find('"', at + 7) - at - 7);
    }
    if (given)
        for (auto& [name, metres] : *given) {
            const std::vector<double> v = kit::jsonNumbers(r.out, name);
            metres = v.size() == 1 ? v[0] : -1;
        }
    return worst[0];
}

// A GeoTIFF in `srs` as GDAL warps a WGS 84 raster of the given extent into it.
kit::RunResult warpedInput(const ScopedTempDir& dir, const std::string& srs, const double box[4])
{
    kit::GeoTiffDesc src;
    src.width = 60, src.height = 40, src.rowsPerStrip = 40;
    src.tiepoint[3] = box[0], src.tiepoint[4] = box[3];
    src.scale[0] = (box[2] - box[0]) / src.width, src.scale[1] = (box[3] - box[1]) / src.height;
    kit::writeGeoTiff(dir.file("src.tif"), src);
    return runProgram(kit::gdalProgram("gdalwarp"), {"gdalwarp", "-q", "-t_srs", srs, "-ts", "48", "40",
                                                      dir.file("src.tif"), dir.file("in.tif")});
}

struct OracleCase {
    const char* name;
    std::string srs;     // gdalwarp -t_srs
    double box[4];       // west, south, east, north of the raster warped, WGS 84 degrees
    int projCode, sphereCode;
    std::string crs;     // the grid's crs attribute, "" for none
    bool folded = false; // a scale factor folded into the coordinates
    /// Why GCTP's own formulas place the grid elsewhere than PROJ's (more than 1 cm), or null.
    const char* gctpApart = nullptr;
    bool keepDeprecated = false; // OSR_USE_NON_DEPRECATED=NO, for GDAL and rastdump alike
};

// An environment variable set for the life of a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (value)
            ::setenv(name, value, 1);
        set_ = value != nullptr;
    }
    ~ScopedEnv()
    {
        if (set_)
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool set_ = false;
};

std::string testName(const testing::TestParamInfo<OracleCase>& info)
{
    std::string name = info.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                    '_');
    return name;
}

const std::string kLaeaSphere = "+proj=laea +lat_0=90 +lon_0=0 +x_0=0 +y_0=0 +R=6371228 +units=m";
const std::string kModis = "+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m";
const std::string kEqrect = "+proj=eqc +lat_ts=30 +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m";
const std::string kAlbersWgs84 = "+proj=aea +lat_1=20 +lat_2=60 +lat_0=40 +lon_0=100 +x_0=0 +y_0=0 +datum=WGS84 +units=m";
const std::string kLcc1sp =
    "+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=2.337229167 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +ellps=GRS80 "
    "+units=m";

// Debian's libgctp 2.0 has Lambert azimuthal equal-area on a sphere only (HDF-EOS2's own GCTP
// has the ellipsoid too).
const char kSphericalLaea[] = "Debian's GCTP computes Lambert azimuthal equal-area on the sphere of radius 6370997 m";

const OracleCase kCases[] = {
    {"WGS 84", "EPSG:4326", {-20, 30, 40, 60}, gctp::GEO, 12, "EPSG:4326"},
    {"WGS 84 UTM 33S", "EPSG:32733", {12, -40, 18, -10}, gctp::UTM, 12, "EPSG:32733"},
    {"NAD83 UTM 17N", "EPSG:26917", {-84, 30, -78, 44}, gctp::UTM, 8, "EPSG:26917"},
    {"SIRGAS 2000 UTM 23S", "EPSG:31983", {-48, -24, -42, -4}, gctp::UTM, 8, "EPSG:31983"},
    {"ETRS89 UTM 32N", "EPSG:25832", {6, 46, 12, 56}, gctp::UTM, 8, "EPSG:25832"},
    {"GDA94 MGA 55", "EPSG:28355", {144, -40, 150, -12}, gctp::UTM, 8, "EPSG:28355"},
    {"NAD83", "EPSG:4269", {-125, 24, -66, 50}, gctp::GEO, 8, "EPSG:4269"},
    {"ETRS89", "EPSG:4258", {-10, 35, 30, 70}, gctp::GEO, 8, "EPSG:4258"},
    {"SIRGAS 2000", "EPSG:4674", {-75, -35, -35, 5}, gctp::GEO, 8, "EPSG:4674"},
    {"NAD83 Conus Albers", "EPSG:5070", {-125, 24, -66, 50}, gctp::ALBERS, 8, "EPSG:5070"},
    {"Albers on WGS 84", kAlbersWgs84, {70, 15, 135, 55}, gctp::ALBERS, 12, ""},
    {"Lambert-93", "EPSG:2154", {-5, 42, 8, 51}, gctp::LAMCC, 8, "EPSG:2154"},
    {"ETRS89 LCC Europe", "EPSG:3034", {-10, 35, 30, 70}, gctp::LAMCC, 8, "EPSG:3034"},
    {"Lambert one parallel", kLcc1sp, {-5, 42, 8, 51}, gctp::LAMCC, 8, ""},
    {"Lambert one parallel of scale over 1", "EPSG:6794", {-121.8, 43.8, -120.6, 44.8}, gctp::LAMCC, 8, "", true},
    {"NSIDC Sea Ice North", "EPSG:3413", {-180, 60, 180, 90}, gctp::PS, 12, "EPSG:3413"},
    {"Antarctic PS", "EPSG:3031", {-180, -90, 180, -60}, gctp::PS, 12, "EPSG:3031"},
    {"UPS North", "EPSG:5041", {-180, 60, 180, 90}, gctp::PS, 12, "EPSG:5041"},
    {"ETRS89 LAEA Europe", "EPSG:3035", {-10, 35, 30, 70}, gctp::LAMAZ, 8, "EPSG:3035", false, kSphericalLaea},
    {"EASE-Grid 2.0 North", "EPSG:6931", {-180, 40, 180, 90}, gctp::LAMAZ, 12, "EPSG:6931", false, kSphericalLaea},
    {"LAEA on a sphere", kLaeaSphere, {-180, 40, 180, 90}, gctp::LAMAZ, -1, ""},
    {"World Mercator", "EPSG:3395", {-180, -80, 180, 84}, gctp::MERCAT, 12, "EPSG:3395"},
    {"Mercator two parallels", "EPSG:5641", {-75, -35, -35, 5}, gctp::MERCAT, 8, "EPSG:5641"},
    {"Pseudo-Mercator", "EPSG:3857", {-180, -85, 180, 85}, gctp::MERCAT, -1, "EPSG:3857"},
    {"NZTM", "EPSG:2193", {166, -47, 179, -34}, gctp::TM, 8, "EPSG:2193", false,
     "GCTP's transverse Mercator is a series that departs from PROJ's exact one far from the central meridian "
     "(0.49 m at 6.5 degrees)"},
    {"TM of nine decimals", "EPSG:26973", {-86, 37.8, -84.8, 41.8}, gctp::TM, 8, "", true},
    {"SWEREF99 TM, UTM 33 on GRS 80", "EPSG:3006", {12, 55, 18, 62}, gctp::UTM, 8, "EPSG:3006"},
    {"IRENET95 / Irish Transverse Mercator", "EPSG:2157", {-10, 51.5, -6, 55.3}, gctp::TM, 8, "EPSG:2157"},
    {"ETRF2000-PL / CS92", "EPSG:2180", {16, 49, 22, 55}, gctp::TM, 8, "EPSG:2180"},
    {"SVY21 on the WGS 84 ellipsoid", "EPSG:3414", {103.6, 1.15, 104.1, 1.48}, gctp::TM, 12, "EPSG:3414"},
    {"Hartebeesthoek94", "EPSG:4148", {16, -35, 33, -22}, gctp::GEO, 12, "EPSG:4148"},
    {"NAD83(CSRS)v6", "EPSG:8252", {-141, 42, -52, 84}, gctp::GEO, 8, "EPSG:8252"},
    {"New York Long Island in US survey feet", "EPSG:2263", {-74.3, 40.5, -73.7, 41}, gctp::LAMCC, 8, "EPSG:32118"},
    {"California zone 5 in US survey feet", "EPSG:2229", {-119, 33.8, -117.5, 34.8}, gctp::LAMCC, 8, "EPSG:26945"},
    {"Connecticut (2011) in US survey feet", "EPSG:6434", {-73.7, 41, -71.8, 42.05}, gctp::LAMCC, 8, "EPSG:6433"},
    {"Washington North (HARN) in US survey feet", "EPSG:2926", {-123.5, 47.5, -118, 49}, gctp::LAMCC, 8, "EPSG:2855"},
    {"Arizona East in international feet", "EPSG:2222", {-111, 31.5, -109.2, 37}, gctp::TM, 8, "EPSG:26948"},
    {"a user-defined system in US survey feet",
     "+proj=tmerc +lat_0=31 +lon_0=-110.166666666667 +k=0.9999 +x_0=213360 +y_0=0 +datum=NAD83 +units=us-ft",
     {-111, 31.5, -109.5, 33}, gctp::TM, 8, ""},
    {"EASE-Grid North on its sphere", "EPSG:3408", {-180, 40, 180, 90}, gctp::LAMAZ, -1, "EPSG:3408", false,
     nullptr, true},
    {"US National Atlas on GCTP's sphere", "EPSG:2163", {-125, 24, -66, 50}, gctp::LAMAZ, 19, "EPSG:2163", false,
     nullptr, true},
    {"Popular Visualisation Mercator", "EPSG:3785", {-180, -80, 180, 80}, gctp::MERCAT, -1, "EPSG:3785", false,
     nullptr, true},
    {"World Equidistant Cylindrical (Sphere)", "EPSG:4088", {-180, -80, 180, 80}, gctp::EQRECT, -1, "EPSG:4088",
     false, nullptr, true},
    {"Sphere_Mercator", "ESRI:53004", {-180, -80, 180, 80}, gctp::MERCAT, -1, ""},
    {"Sphere_Sinusoidal", "ESRI:53008", {-180, -80, 180, 80}, gctp::SNSOID, -1, ""},
    {"Sphere_Plate_Carree", "ESRI:53001", {-180, -80, 180, 80}, gctp::EQRECT, -1, ""},
    {"MODIS sinusoidal", kModis, {0, 40, 10, 50}, gctp::SNSOID, -1, ""},
    {"World Mollweide on WGS 84, a sphere of its semi-major axis", "ESRI:54009", {-60, -50, 60, 50}, gctp::MOLL,
     -1, ""},
    {"Mollweide on GCTP's sphere", "+proj=moll +lon_0=20 +x_0=1000 +y_0=-2000 +R=6370997 +units=m",
     {-40, -60, 80, 60}, gctp::MOLL, 19, ""},
    {"equidistant conic, two parallels", "ESRI:102005", {-125, 24, -66, 50}, gctp::EQUIDC, 8, ""},
    {"equidistant conic, one parallel",
     "+proj=eqdc +lat_0=45 +lon_0=10 +lat_1=50 +lat_2=50 +x_0=500000 +y_0=300000 +datum=WGS84 +units=m",
     {0, 35, 25, 60}, gctp::EQUIDC, 12, ""},
    {"SIRGAS 2000 / Brazil Polyconic", "EPSG:5880", {-74, -34, -34, 5}, gctp::POLYC, 8, "EPSG:5880"},
    {"azimuthal equidistant at the pole on GCTP's sphere", "+proj=aeqd +lat_0=90 +lon_0=0 +R=6370997 +units=m",
     {-180, 50, 180, 90}, gctp::AZMEQD, 19, ""},
    {"oblique azimuthal equidistant on a sphere",
     "+proj=aeqd +lat_0=40 +lon_0=-100 +x_0=100 +y_0=200 +R=6371007.181 +units=m", {-130, 20, -70, 60},
     gctp::AZMEQD, -1, ""},
    {"stereographic on GCTP's sphere", "+proj=stere +lat_0=45 +lon_0=10 +k=1 +R=6370997 +units=m",
     {-5, 35, 25, 55}, gctp::STEREO, 19, ""},
    {"stereographic of scale under 1 on a sphere",
     "+proj=stere +lat_0=-30 +lon_0=140 +k=0.9999 +x_0=300000 +y_0=100000 +R=6371000 +units=m",
     {125, -45, 155, -15}, gctp::STEREO, -1, "", true},
    {"equirectangular on a sphere", kEqrect, {-180, -90, 180, 90}, gctp::EQRECT, -1, ""},
};

class CrsOracle : public testing::TestWithParam<OracleCase> {};

// Names the case in test listings (not its bytes).
void PrintTo(const OracleCase& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace

// Each grid has the GCTP projection, spheroid and name expected, and puts an 11 x 11 lattice of
// its positions within 1 cm of the GeoTIFF's.
TEST_P(CrsOracle, GridLiesWhereTheGeoTiffDoes)
{
    const OracleCase& c = GetParam();
    if (!kit::haveGdal() || !haveOracle())
        GTEST_SKIP() << "gdal-bin or python3-gdal (" ORACLE_PYTHON ") is not installed";
    const ScopedEnv deprecated("OSR_USE_NON_DEPRECATED", c.keepDeprecated ? "NO" : nullptr);
    ScopedTempDir dir;
    const auto warped = warpedInput(dir, c.srs, c.box);
    ASSERT_EQ(warped.status, 0) << warped.err;
    const auto dump = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("in.raw")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("in.hdf")});
    ASSERT_EQ(load.status, 0) << load.out;

    const Metadata sidecar(dir.file("in.raw"));
    EXPECT_EQ(sidecar.sphereCode, c.sphereCode);
    StoredGrid g;
    ASSERT_TRUE(readGrid(dir.file("in.hdf"), "in", g));
    EXPECT_EQ(g.proj, c.projCode);
    // HDF-EOS2 keeps no spheroid for geographic grids.
    if (c.projCode != gctp::GEO) {
        EXPECT_EQ(g.sphere, c.sphereCode);
    }
    EXPECT_EQ(g.crs, c.crs);
    EXPECT_EQ(dump.err.find("the sidecar names no EPSG code") != std::string::npos, c.folded) << dump.err;

    // GCTP's formulas, and Debian's runtime where it reads the codes right.
    std::vector<std::pair<std::string, std::vector<Placed>>> given;
    std::vector<std::pair<std::string, double>> distances;
    if (g.proj != gctp::GEO) {
        std::vector<Placed> gctpPoints = lattice(sidecar.width, sidecar.height), runtimePoints = gctpPoints;
        EXPECT_TRUE(byGctp(g, sidecar.width, sidecar.height, gctpPoints)) << "GCTP refuses the grid's parameters";
        given.emplace_back("gctp", gctpPoints);
        if (g.sphere >= 0 && (g.proj != gctp::UTM || g.zone > 0) && byGdij2ll(g, sidecar.width, sidecar.height, runtimePoints))
            given.emplace_back("gdij2ll", runtimePoints);
        for (const auto& p : given)
            distances.emplace_back(p.first, -1.0);
    }

    std::string srs;
    const double worst = worstDistance(oracleRequest(dir.file("in.tif"), g, given), &srs, &distances);
    EXPECT_GE(worst, 0);
    EXPECT_LT(worst, 0.01) << "metres, with " << srs;
    RecordProperty("worst_metres", formatReal(worst));
    std::printf("%s: worst %.3g m (%s)", c.name, worst, srs.c_str());
    for (const auto& [reader, metres] : distances) {
        std::printf(", by %s %.3g m", reader.c_str(), metres);
        EXPECT_GE(metres, 0) << reader;
        // A difference that is known stays one: the note goes when it does.
        if (c.gctpApart)
            EXPECT_GT(metres, 0.01) << reader << ": " << c.gctpApart;
        else
            EXPECT_LT(metres, 0.01) << reader;
    }
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(EveryProjection, CrsOracle, testing::ValuesIn(kCases), testName);

// The oracle notices a grid a centimetre or a second of arc off: told of a corner moved by 2 cm,
// or of a latitude of origin one second further north, it measures the distance.
TEST(CrsOracle, NoticesAGridOffByACentimetre)
{
    if (!kit::haveGdal() || !haveOracle())
        GTEST_SKIP() << "gdal-bin or python3-gdal (" ORACLE_PYTHON ") is not installed";
    ScopedTempDir dir;
    const double box[4] = {-125, 24, -66, 50};
    ASSERT_EQ(warpedInput(dir, "EPSG:5070", box).status, 0);
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("in.raw")}).status, 0);
    ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("in.hdf")}).status, 0);
    StoredGrid g;
    ASSERT_TRUE(readGrid(dir.file("in.hdf"), "in", g));
    const double right = worstDistance(oracleRequest(dir.file("in.tif"), g));
    EXPECT_LT(right, 0.001);

    StoredGrid moved = g;
    moved.upLeft[0] += 0.02;
    const double corner = worstDistance(oracleRequest(dir.file("in.tif"), moved));
    EXPECT_GT(corner, 0.015);
    EXPECT_LT(corner, 0.025);

    StoredGrid origin = g;
    origin.params[5] += 1;   // packed DMS: one second of arc
    EXPECT_GT(worstDistance(oracleRequest(dir.file("in.tif"), origin)), 20);

    StoredGrid radians = g;   // the reading GDAL's HDF4 driver makes
    for (int i : {2, 3, 4, 5})
        radians.params[i] = packedToDegrees(g.params[i]) * 3.14159265358979323846 / 180;
    EXPECT_GT(worstDistance(oracleRequest(dir.file("in.tif"), radians)), 1000);
}

// The coordinate systems no grid can carry are refused by name, with the command that makes the
// file acceptable, and nothing is left behind.
TEST(CrsOracle, RefusedSystemsLeaveNothingBehind)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* label;
        std::string srs;
        std::string reason;   // a part of it; {dir} stands for the directory of the GeoTIFF
        bool deprecatedKept = false;   // written with OSR_USE_NON_DEPRECATED=NO, read without
    } cases[] = {
        {"EASE-Grid North, which GDAL reads as EASE-Grid 2.0 North", "EPSG:3408",
         "EPSG 3408 is deprecated, and GDAL reads it as its replacement EPSG 6931 (WGS 84 / NSIDC EASE-Grid 2.0 "
         "North), whose grid lies elsewhere; readers take one or the other: with OSR_USE_NON_DEPRECATED=NO in the "
         "environment, GDAL and rastdump take EPSG 3408's own definition",
         true},
        {"US National Atlas Equal Area, which GDAL reads on NAD27", "EPSG:2163",
         "EPSG 2163 is deprecated, and GDAL reads it as its replacement EPSG 9311 (NAD27 / US National Atlas Equal "
         "Area), which a grid cannot hold",
         true},
        {"OSGB36 / British National Grid", "EPSG:27700", "OSGB36 (EPSG 4277), on a datum other than WGS 84"},
        {"ED50 / UTM 31N", "EPSG:23031", "ED50 (EPSG 4230), on a datum other than WGS 84 and those within metres "
                                         "of it; a grid stores a spheroid, not a datum; reproject it first: gdalwarp "
                                         "-t_srs EPSG:32631 {dir}/in.tif {dir}/in-epsg32631.tif"},
        {"NAD27 / UTM 17N", "EPSG:26717", "NAD27 (EPSG 4267), on a datum other than WGS 84"},
        {"CH1903+ / LV95", "EPSG:2056", "CH1903+ (EPSG 4150), on a datum other than WGS 84"},
        {"a local engineering system",
         "ENGCRS[\"site grid\",EDATUM[\"site\"],CS[Cartesian,2],AXIS[\"x\",east,LENGTHUNIT[\"metre\",1]],"
         "AXIS[\"y\",north,LENGTHUNIT[\"metre\",1]]]",
         "a local coordinate system (\"site grid\") of a user-defined model type or none and no projected "
         "coordinate system code, which GDAL does not place on the Earth"},
        {"EASE-Grid 2.0 Global", "EPSG:6933",
         "WGS 84 / NSIDC EASE-Grid 2.0 Global (EPSG 6933) uses the projection method Cylindrical Equal Area"},
        {"sinusoidal on WGS 84", "+proj=sinu +lon_0=0 +datum=WGS84 +units=m", "Sinusoidal on an ellipsoid"},
        {"NAD83 / Alaska zone 1", "EPSG:26931",
         "uses the projection method Oblique Mercator, whose GCTP form GDAL reads as another projection"},
        {"World Robinson", "ESRI:54030",
         "uses the projection method Robinson, whose GCTP formulas in Debian's HDF-EOS2 place points up to 2200 km"},
        {"azimuthal equidistant on WGS 84", "+proj=aeqd +lat_0=40 +lon_0=-100 +datum=WGS84 +units=m",
         "Azimuthal Equidistant on an ellipsoid, which GCTP holds only on a sphere"},
        {"stereographic on WGS 84", "+proj=stere +lat_0=45 +lon_0=10 +datum=WGS84 +units=m",
         "Stereographic on an ellipsoid, which GCTP holds only on a sphere"},
    };
    ScopedTempDir base;
    kit::GeoTiffDesc src;
    src.width = 8, src.height = 6;
    kit::writeGeoTiff(base.file("src.tif"), src);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        {
            const ScopedEnv deprecated("OSR_USE_NON_DEPRECATED", c.deprecatedKept ? "NO" : nullptr);
            const auto made = kit::gdalTranslate({"-a_srs", c.srs, "-a_ullr", "400000", "5000000", "400800", "4999400"},
                                                 base.file("src.tif"), dir.file("in.tif"));
            ASSERT_EQ(made.status, 0) << made.err;
        }
        const auto dump = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("in.raw")});
        EXPECT_EQ(dump.status, 255);
        std::string reason = c.reason;
        for (size_t at = reason.find("{dir}"); at != std::string::npos; at = reason.find("{dir}", at))
            reason.replace(at, 5, dir.path());
        EXPECT_NE(dump.err.find(reason), std::string::npos) << dump.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tif"});
    }
}

// A deprecated code whose replacement gives the same grid is named as GDAL reads it: EPSG 3785's
// spherical Mercator is EPSG 3857's.
TEST(CrsOracle, DeprecatedCodeOfTheSameGridIsNamedByItsReplacement)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    ScopedTempDir dir;
    kit::GeoTiffDesc src;
    src.width = 8, src.height = 6;
    kit::writeGeoTiff(dir.file("src.tif"), src);
    {
        const ScopedEnv deprecated("OSR_USE_NON_DEPRECATED", "NO");
        const auto made = kit::gdalTranslate({"-a_srs", "EPSG:3785", "-a_ullr", "400000", "5000000", "400800", "4999400"},
                                             dir.file("src.tif"), dir.file("in.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
    }
    const auto dump = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("in.raw")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const Metadata m(dir.file("in.raw"));
    EXPECT_EQ(m.projCode, gctp::MERCAT);
    EXPECT_EQ(m.sphereCode, gctp::SPHERE_FROM_PARAMS);
    EXPECT_EQ(m.projParam[0], 6378137);
    EXPECT_EQ(m.crs, "EPSG:3857");
}
