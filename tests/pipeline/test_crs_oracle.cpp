// Where grids in every coordinate system a grid holds put their pixels, by an oracle that shares
// nothing with the programs: GDAL writes each input (gdalwarp), HDF-EOS2 reads back what the
// grid stores (GDprojinfo, GDgridinfo), and usgs_oracle.py places the grid by GDAL's
// importFromUSGS with packed-DMS angles and PROJ's inverse of the GeoTIFF's own positions. Not
// GDAL's reading of the grid (it takes the angles for radians) nor Debian's GDij2ll (it misreads
// negative zones and sphere -1).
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

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using kit::runProgram;
using kit::ScopedTempDir;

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

// The oracle's request for the grid `g` made from `tif`.
std::string oracleRequest(const std::string& tif, const StoredGrid& g)
{
    std::string params;
    for (int i = 0; i < 13; ++i)
        params += (i ? "," : "") + jsonNumber(g.params[i]);
    return "{\"tif\":\"" + tif + "\",\"proj\":" + std::to_string(g.proj) + ",\"zone\":" + std::to_string(g.zone) +
           ",\"sphere\":" + std::to_string(g.sphere) + ",\"params\":[" + params + "],\"ul\":[" +
           jsonNumber(g.upLeft[0]) + "," + jsonNumber(g.upLeft[1]) + "],\"lr\":[" + jsonNumber(g.lowRight[0]) + "," +
           jsonNumber(g.lowRight[1]) + "],\"n\":11}";
}

// The Python that has GDAL's bindings (Debian's python3-gdal), not whichever is first on PATH.
bool haveOracle()
{
    return kit::runProgram(ORACLE_PYTHON, {ORACLE_PYTHON, "-c", "from osgeo import gdal, osr"}).status == 0;
}

// The largest distance in metres between where the grid and the GeoTIFF put the lattice, or -1
// after a message when the oracle fails.
double worstDistance(const std::string& request, std::string* srs = nullptr)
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
    {"ETRS89 LAEA Europe", "EPSG:3035", {-10, 35, 30, 70}, gctp::LAMAZ, 8, "EPSG:3035"},
    {"EASE-Grid 2.0 North", "EPSG:6931", {-180, 40, 180, 90}, gctp::LAMAZ, 12, "EPSG:6931"},
    {"LAEA on a sphere", kLaeaSphere, {-180, 40, 180, 90}, gctp::LAMAZ, -1, ""},
    {"World Mercator", "EPSG:3395", {-180, -80, 180, 84}, gctp::MERCAT, 12, "EPSG:3395"},
    {"Mercator two parallels", "EPSG:5641", {-75, -35, -35, 5}, gctp::MERCAT, 8, "EPSG:5641"},
    {"Pseudo-Mercator", "EPSG:3857", {-180, -85, 180, 85}, gctp::MERCAT, -1, "EPSG:3857"},
    {"NZTM", "EPSG:2193", {166, -47, 179, -34}, gctp::TM, 8, "EPSG:2193"},
    {"TM of nine decimals", "EPSG:26973", {-86, 37.8, -84.8, 41.8}, gctp::TM, 8, "", true},
    {"MODIS sinusoidal", kModis, {0, 40, 10, 50}, gctp::SNSOID, -1, ""},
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

    std::string srs;
    const double worst = worstDistance(oracleRequest(dir.file("in.tif"), g), &srs);
    EXPECT_GE(worst, 0);
    EXPECT_LT(worst, 0.01) << "metres, with " << srs;
    RecordProperty("worst_metres", formatReal(worst));
    std::printf("%s: worst %.3g m (%s)\n", c.name, worst, srs.c_str());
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
    } cases[] = {
        {"OSGB36 / British National Grid", "EPSG:27700", "OSGB36 (EPSG 4277), on a datum other than WGS 84"},
        {"ED50 / UTM 31N", "EPSG:23031", "ED50 (EPSG 4230), on a datum other than WGS 84 and the GRS 80 datums "
                                         "within metres of it; a grid stores a spheroid, not a datum; reproject it "
                                         "first: gdalwarp -t_srs EPSG:32631 {dir}/in.tif {dir}/in-epsg32631.tif"},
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
        {"NAD83 / Alaska zone 1", "EPSG:26931", "uses the projection method Oblique Mercator, which a grid"},
    };
    ScopedTempDir base;
    kit::GeoTiffDesc src;
    src.width = 8, src.height = 6;
    kit::writeGeoTiff(base.file("src.tif"), src);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const auto made = kit::gdalTranslate({"-a_srs", c.srs, "-a_ullr", "400000", "5000000", "400800", "4999400"},
                                             base.file("src.tif"), dir.file("in.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        const auto dump = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("in.raw")});
        EXPECT_EQ(dump.status, 255);
        std::string reason = c.reason;
        for (size_t at = reason.find("{dir}"); at != std::string::npos; at = reason.find("{dir}", at))
            reason.replace(at, 5, dir.path());
        EXPECT_NE(dump.err.find(reason), std::string::npos) << dump.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tif"});
    }
}
