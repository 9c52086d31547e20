// GDAL reads a grid through the VRT gridinfo writes as it reads the GeoTIFF the grid was made
// from: the same size, samples, geotransform (within a millionth of a pixel), coordinate system
// and nodata value, for grids of both corner conventions, every band order, and the sample
// types GDAL misreads in the grid itself (signed bytes). And the PROJ parameters gridinfo gives
// for a grid's coordinate system place it where the GeoTIFF lies, by the CRS oracle.
#include "files.h"
#include "gdal.h"
#include "geotiff_fixture.h"
#include "grid_codes.h"
#include "metadata.h"
#include "programs.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>

using kit::runProgram;
using kit::ScopedTempDir;

namespace {

const std::string kModisSinusoidal = "+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs";

struct VrtCase {
    const char* name;
    std::string srs;
    double ullr[4];
    uint16_t samples, bits, format;   // as GeoTiffDesc takes them
    std::string nodata;
    bool bandSequential;              // rastdump --convert-to-BSQ
};

const VrtCase kVrtCases[] = {
    {"rgb_pixel_interleaved", "EPSG:4326", {10, 50, 12, 48.6}, 3, 8, 1, "", false},
    {"rgb_band_sequential", "EPSG:4326", {10, 50, 12, 48.6}, 3, 8, 1, "", true},
    {"signed_bytes_utm33s", "EPSG:32733", {500000, 7000000, 580000, 6930000}, 1, 8, 2, "-128", false},
    {"float64_seaice", "EPSG:3413", {-500000, -500000, -420000, -570000}, 1, 64, 3, "-9999", false},
    {"uint32_albers", "EPSG:5070", {-500000, 2000000, -420000, 1930000}, 2, 32, 1, "", false},
    {"int16_modis", kModisSinusoidal, {1000000, 5000000, 1080000, 4930000}, 1, 16, 2, "-32768", false},
};

struct VrtParam {
    const VrtCase* c;
    bool outer;
    std::string name() const { return std::string(c->name) + (outer ? "_edges" : ""); }
};

std::vector<VrtParam> vrtParams()
{
    std::vector<VrtParam> all;
    for (const auto& c : kVrtCases)
        for (bool outer : {false, true})
            all.push_back({&c, outer});
    return all;
}

void PrintTo(const VrtParam& p, std::ostream* out)
{
    *out << p.name();
}

std::string vrtName(const testing::TestParamInfo<VrtParam>& info)
{
    return info.param.name();
}

// The text after "key": in GDAL's JSON, up to the next comma or brace; "" when absent.
std::string jsonValue(const std::string& json, const std::string& key)
{
    const std::string quoted = "\"" + key + "\":";
    const size_t at = json.find(quoted);
    if (at == std::string::npos)
        return "";
    const size_t start = at + quoted.size();
    return json.substr(start, json.find_first_of(",}\n", start) - start);
}

std::string gdalJson(const std::string& source)
{
    return runProgram(kit::gdalProgram("gdalinfo"), {"gdalinfo", "-json", source}).out;
}

// Signed bytes as GDAL 3.6 delivers them from a GeoTIFF (unsigned), widened to the 16-bit
// signed values the VRT gives, in the machine's byte order.
std::string signedBytesAsInt16(const std::string& bytes)
{
    std::string wide;
    for (char b : bytes) {
        const int16_t v = static_cast<int8_t>(b);
        wide.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return wide;
}

class VrtRead : public testing::TestWithParam<VrtParam> {};

// A kind of coordinate system, and where in it a GeoTIFF lies (west, south, east, north).
struct ProjCase {
    const char* name;
    std::string srs;
    double box[4];
};

void PrintTo(const ProjCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProjOfGrid : public testing::TestWithParam<ProjCase> {};

// The Python that has GDAL's bindings (Debian's python3-gdal), not whichever is first on PATH.
bool haveOracle()
{
    return kit::runProgram(ORACLE_PYTHON, {ORACLE_PYTHON, "-c", "from osgeo import gdal, osr"}).status == 0;
}

// A "Name: value" line of gridinfo's description.
std::string line(const std::string& text, const std::string& name)
{
    const size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 3;
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

TEST_P(VrtRead, AsTheGeoTiff)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const VrtCase& c = *GetParam().c;
    ScopedTempDir dir;
    kit::GeoTiffDesc d;
    d.width = 40, d.height = 30, d.rowsPerStrip = 8;
    d.samples = c.samples, d.bits = c.bits, d.sampleFormat = c.format;
    d.nodata = c.nodata;
    kit::writeGeoTiff(dir.file("src.tif"), d);
    std::vector<std::string> bounds;
    for (double v : c.ullr)
        bounds.push_back(formatReal(v));
    const std::string tif = dir.file(std::string(c.name) + ".tif");
    ASSERT_EQ(kit::gdalTranslate({"-a_srs", c.srs, "-a_ullr", bounds[0], bounds[1], bounds[2], bounds[3]},
                                 dir.file("src.tif"), tif)
                  .status,
              0);
    std::vector<std::string> dump = {"rastdump", tif, dir.file("g.raw")};
    if (GetParam().outer)
        dump.insert(dump.begin() + 1, "--outer-corners");
    if (c.bandSequential)
        dump.insert(dump.begin() + 1, "--convert-to-BSQ");
    ASSERT_EQ(runProgram(RASTDUMP_PATH, dump).status, 0);
    ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", dir.file("g.raw"), dir.file("g.hdf")}).status, 0);
    const auto made = runProgram(GRIDINFO_PATH, {"gridinfo", "--vrt", dir.file("g.vrt"), dir.file("g.hdf")});
    ASSERT_EQ(made.status, 0) << made.err;

    const kit::GdalPlacement got = kit::gdalPlacement(dir.file("g.vrt"));
    const kit::GdalPlacement want = kit::gdalPlacement(tif);
    ASSERT_TRUE(got.valid && want.valid);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    const double px = std::fabs(want.gt[1]), py = std::fabs(want.gt[5]);
    EXPECT_LE(std::fabs(got.gt[0] - want.gt[0]) / px, 1e-6);
    EXPECT_LE(std::fabs(got.gt[3] - want.gt[3]) / py, 1e-6);
    EXPECT_LE(std::fabs(got.gt[1] - want.gt[1]) * double(want.width) / px, 1e-6);
    EXPECT_LE(std::fabs(got.gt[5] - want.gt[5]) * double(want.height) / py, 1e-6);
    EXPECT_EQ(got.gt[2], 0);
    EXPECT_EQ(got.gt[4], 0);
    EXPECT_EQ(got.proj4, want.proj4);

    const std::string vrtInfo = gdalJson(dir.file("g.vrt")), tifInfo = gdalJson(tif);
    EXPECT_EQ(jsonValue(vrtInfo, "noDataValue"), jsonValue(tifInfo, "noDataValue"));
    std::string pixels = kit::gdalRaw(tif, "BSQ", dir.file("tif.raw"));
    if (c.format == 2 && c.bits == 8)
        pixels = signedBytesAsInt16(pixels);
    const std::string read = kit::gdalRaw(dir.file("g.vrt"), "BSQ", dir.file("vrt.raw"));
    EXPECT_FALSE(read.empty());
    EXPECT_TRUE(read == pixels) << "the samples differ";
}

INSTANTIATE_TEST_SUITE_P(BothConventions, VrtRead, testing::ValuesIn(vrtParams()), vrtName);

// The PROJ parameters gridinfo gives for each kind of coordinate system place an 11 x 11 lattice
// of the grid within a centimetre of where the GeoTIFF's own system puts the same pixels.
TEST_P(ProjOfGrid, PlacesTheGridWhereTheGeoTiffLies)
{
    if (!kit::haveGdal() || !haveOracle())
        GTEST_SKIP() << "gdal-bin or python3-gdal (" ORACLE_PYTHON ") is not installed";
    const ProjCase& c = GetParam();
    ScopedTempDir dir;
    kit::GeoTiffDesc src;
    src.width = 60, src.height = 40, src.rowsPerStrip = 40;
    kit::writeGeoTiff(dir.file("src.tif"), src);
    // GDAL's own choice of extent and pixel size in the target system.
    std::vector<std::string> warp = {"gdalwarp", "-q", "-t_srs", c.srs, "-te_srs", "EPSG:4326", "-te"};
    for (double v : c.box)
        warp.push_back(formatReal(v));
    warp.insert(warp.end(), {"-ts", "48", "40", dir.file("src.tif"), dir.file("in.tif")});
    const auto warped = runProgram(kit::gdalProgram("gdalwarp"), warp);
    ASSERT_EQ(warped.status, 0) << warped.err;
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("in.raw")}).status, 0);
    ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("in.hdf")}).status, 0);
    const auto info = runProgram(GRIDINFO_PATH, {"gridinfo", dir.file("in.hdf")});
    ASSERT_EQ(info.status, 0) << info.err;
    double left = 0, up = 0, right = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(line(info.out, "Box").c_str(), "left %lf, up %lf, right %lf, bottom %lf", &left, &up,
                          &right, &bottom),
              4)
        << info.out;
    const std::string proj = line(info.out, "PROJ");
    const std::string request = "{\"tif\":\"" + dir.file("in.tif") + "\",\"proj4\":\"" + proj + "\",\"ul\":[" +
                                formatReal(left) + "," + formatReal(up) + "],\"lr\":[" + formatReal(right) + "," +
                                formatReal(bottom) + "],\"n\":11}";
    const auto r = runProgram(ORACLE_PYTHON, {ORACLE_PYTHON, ORACLE_SCRIPT, request});
    const std::vector<double> worst = kit::jsonNumbers(r.out, "worst");
    ASSERT_EQ(worst.size(), 1u) << r.err << r.out;
    EXPECT_LT(worst[0], 0.01) << "metres, with " << proj;
}

const ProjCase kProjCases[] = {
    {"NAD83", "EPSG:4269", {-100, 40, -96, 43}},
    {"UTM_33S", "EPSG:32733", {12, -40, 18, -35}},
    {"ETRS89_UTM_32N", "EPSG:25832", {6, 46, 12, 50}},
    {"transverse_Mercator", "+proj=tmerc +lat_0=0 +lon_0=12 +k=1 +x_0=4500000 +y_0=0 +ellps=GRS80 +units=m",
     {10, 45, 14, 48}},
    {"Albers", "+proj=aea +lat_1=43 +lat_2=62 +lat_0=30 +lon_0=10 +x_0=0 +y_0=0 +ellps=GRS80 +units=m",
     {10, 45, 14, 48}},
    {"Lambert_one_parallel",
     "+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=2.337229167 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +ellps=GRS80 "
     "+units=m",
     {-5, 42, 8, 51}},
    {"Mercator", "EPSG:3395", {10, 45, 14, 48}},
    {"Pseudo_Mercator", "EPSG:3857", {10, 45, 14, 48}},
    {"polar_stereographic_south", "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=12 +datum=WGS84 +units=m",
     {10, -75, 40, -65}},
    {"Lambert_azimuthal", "EPSG:3035", {10, 45, 14, 48}},
    {"sinusoidal", kModisSinusoidal, {10, 45, 14, 48}},
    {"equirectangular", "+proj=eqc +lat_ts=30 +lon_0=0 +R=6371007.181 +units=m", {10, 45, 14, 48}},
    {"folded_scale_factor", "EPSG:26973", {-86, 37.8, -84.8, 41.8}},
};

INSTANTIATE_TEST_SUITE_P(EveryProjection, ProjOfGrid, testing::ValuesIn(kProjCases),
                         [](const testing::TestParamInfo<ProjCase>& info) { return std::string(info.param.name); });

// Fields of every band order read through the VRT as GDAL's HDF4 reader reads the field (which
// it reads right but for placement), and so does the VRT moved with its grid to another place.
TEST(VrtOfAnyField, EveryBandOrderAndMovedWithItsGrid)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    for (int dimOrder : {0, 1, 2}) {
        SCOPED_TRACE("dimOrder " + std::to_string(dimOrder));
        ScopedTempDir dir;
        Metadata m = kit::sampleMeta("bands", 7, 5, 3, dimOrder, numtype::UINT16);
        kit::writeRawAndSidecar(dir.file("bands.raw"), m, kit::patternBytes(7 * 5 * 3 * 2, 11));
        ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", dir.file("bands.raw"), dir.file("bands.hdf")}).status, 0);
        ASSERT_EQ(runProgram(GRIDINFO_PATH, {"gridinfo", "--vrt", dir.file("bands.vrt"), dir.file("bands.hdf")}).status,
                  0);
        const std::string field = kit::gdalRaw(kit::gridSubdataset(dir.file("bands.hdf"), "bands"), "BSQ",
                                               dir.file("field.raw"));
        ASSERT_FALSE(field.empty());
        EXPECT_TRUE(kit::gdalRaw(dir.file("bands.vrt"), "BSQ", dir.file("vrt.raw")) == field);
        ScopedTempDir moved;
        kit::writeFile(moved.file("bands.hdf"), kit::readFile(dir.file("bands.hdf")));
        kit::writeFile(moved.file("bands.vrt"), kit::readFile(dir.file("bands.vrt")));
        dir.clear();
        EXPECT_TRUE(kit::gdalRaw(moved.file("bands.vrt"), "BSQ", moved.file("vrt.raw")) == field);
    }
}
