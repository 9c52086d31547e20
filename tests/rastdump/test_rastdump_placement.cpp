// Where the grid lands, judged by GDAL's reading of the GeoTIFF: its geotransform turned north
// up gives the box every sidecar must hold. Inputs come from GDAL wherever GDAL can write them;
// the fixture writer's files count only once GDAL reads them as they are meant.
#include "gdal.h"
#include "gdal_expect.h"
#include "layout_param.h"
#include "rastdump_test_util.h"

#include <gtest/gtest.h>

#include <geo_normalize.h>
#include <geotiffio.h>

#include <cmath>

using namespace rdtest;
using kit::runProgram;

namespace {

// The geotransform a layout means: its north-up georeferencing, with the origin moved to the
// far edge and the step turned for each axis the file stores the other way round.
void meantGeoTransform(const GeoTiffDesc& d, double gt[6])
{
    if (d.useMatrix) {
        const double* m = d.matrix;
        const double g[6] = {m[3], m[0], m[1], m[7], m[4], m[5]};
        std::copy(g, g + 6, gt);
    } else {
        const double g[6] = {d.tiepoint[3] - d.tiepoint[0] * d.scale[0], d.scale[0], 0,
                             d.tiepoint[4] + d.tiepoint[1] * d.scale[1], 0, -d.scale[1]};
        std::copy(g, g + 6, gt);
    }
    if (d.eastToWest)
        gt[0] += d.width * gt[1], gt[1] = -gt[1];
    if (d.southUp)
        gt[3] += d.height * gt[5], gt[5] = -gt[5];
}

} // namespace

class RastdumpPlacement : public testing::TestWithParam<kit::RasterLayout> {};

// The fixture writer is an oracle only where GDAL agrees with it: every layout's GeoTIFF has,
// as GDAL reads it, the geotransform its description means; and rastdump places each as GDAL
// does.
TEST_P(RastdumpPlacement, EveryLayoutIsWhereGdalReadsIt)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const GeoTiffDesc& d = GetParam().desc;
    ScopedTempDir dir;
    const Result r = convertFixture(dir, d, false);
    const kit::GdalPlacement p = kit::gdalPlacement(dir.file("in.tif"));
    ASSERT_TRUE(p.valid);
    double gt[6];
    meantGeoTransform(d, gt);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(p.gt[i], gt[i], 1e-9 * std::max(1.0, std::fabs(gt[i]))) << "geotransform[" << i << "]";
    ASSERT_EQ(r.rc, RD_OK) << r.reason;
    expectPlacedAsGdalReads(dir.file("in.tif"), r.met);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RastdumpPlacement, testing::ValuesIn(kit::rasterLayouts()),
                         kit::layoutTestName);

// GeoTIFFs GDAL writes stored south to north, east to west or PixelIsPoint give the files of
// their twins as GDAL turns them north up (gdalwarp) or writes them PixelIsArea: the same raw
// file, and the box of GDAL's reading of both.
TEST(RastdumpPlacement, GdalWrittenFilesGiveTheFilesOfTheirTwins)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    enum Twin { Warped, AsArea };
    const std::vector<std::string> geographic = {"-a_srs", "EPSG:4326"}, utm = {"-a_srs", "EPSG:32633"};
    const struct {
        const char* label;
        std::vector<std::string> srs, options;
        Twin twin;
    } cases[] = {
        {"rows south to north", geographic, {"-a_ullr", "10", "49.52", "10.64", "50"}, Warped},
        {"columns east to west", geographic, {"-a_ullr", "10.64", "50", "10", "49.52"}, Warped},
        {"both, UTM", utm, {"-a_ullr", "500960", "5200000", "500000", "5200720"}, Warped},
        {"PixelIsPoint", geographic, {"-a_ullr", "10", "50", "10.64", "49.52", "-mo", "AREA_OR_POINT=Point"}, AsArea},
        {"PixelIsPoint, UTM", utm, {"-a_ullr", "500000", "5200720", "500960", "5200000", "-mo", "AREA_OR_POINT=Point"},
         AsArea},
        {"PixelIsPoint, rows south to north", geographic,
         {"-a_ullr", "-180", "-90", "180", "90", "-mo", "AREA_OR_POINT=Point"}, AsArea},
    };
    ScopedTempDir base;
    GeoTiffDesc src;
    src.width = 64, src.height = 48, src.samples = 2, src.rowsPerStrip = 48;
    kit::writeGeoTiff(base.file("src.tif"), src);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir a, b;
        std::vector<std::string> options = c.srs;
        options.insert(options.end(), c.options.begin(), c.options.end());
        auto made = kit::gdalTranslate(options, base.file("src.tif"), a.file("in.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        made = c.twin == Warped
                   ? runProgram(kit::gdalProgram("gdalwarp"), {"gdalwarp", "-q", a.file("in.tif"), b.file("in.tif")})
                   : kit::gdalTranslate({"-mo", "AREA_OR_POINT=Area"}, a.file("in.tif"), b.file("in.tif"));
        ASSERT_EQ(made.status, 0) << made.err;

        ASSERT_EQ(rastdump(a.file("in.tif"), a.file("out.raw"), false), RD_OK);
        ASSERT_EQ(rastdump(b.file("in.tif"), b.file("out.raw"), false), RD_OK);
        const auto met = kit::readLines(a.file("out.raw.met")), twinMet = kit::readLines(b.file("out.raw.met"));
        expectPlacedAsGdalReads(a.file("in.tif"), met);
        expectPlacedAsGdalReads(b.file("in.tif"), twinMet);
        EXPECT_TRUE(kit::readFile(a.file("out.raw")) == kit::readFile(b.file("out.raw")));
        if (c.twin == AsArea) {
            EXPECT_EQ(met, twinMet) << "byte for byte";
        }

        // The grid's corners as GDAL reads them from the grid.
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", a.file("out.raw"), a.file("out.hdf")});
        ASSERT_EQ(load.status, 0) << load.out;
        const kit::GdalPlacement grid = kit::gdalPlacement(kit::gridSubdataset(a.file("out.hdf"), "in"));
        const kit::NorthUpBox box = kit::northUpBox(kit::gdalPlacement(b.file("in.tif")));
        ASSERT_TRUE(grid.valid);
        EXPECT_NEAR(grid.gt[0], box.left, 1e-6 * std::fabs(grid.gt[1]));
        EXPECT_NEAR(grid.gt[3], box.up, 1e-6 * std::fabs(grid.gt[5]));
    }
}

// Georeferencing tags other readers take differently from libgeotiff: both forms at once, a
// pixel scale of two values, tiepoints without a scale. Accepted where they place the raster
// in one place, then where GDAL reads it; refused where readers would differ.
TEST(RastdumpPlacement, TagsThatReadersTakeDifferently)
{
    const std::vector<double> northUp = {0.5, 0, 0, 10, 0, -0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
    auto moved = [&northUp](double dx) {
        std::vector<double> m = northUp;
        m[3] += dx * 0.5;
        return m;
    };
    const std::vector<double> none;
    const struct {
        const char* label;
        std::vector<double> scale, tiepoints, matrix;
        int rc;
        const char* reason;
    } cases[] = {
        {"matrix agreeing with scale and tiepoint", {0.5, 0.25, 0}, {0, 0, 0, 10, 50, 0}, northUp, RD_OK, ""},
        {"matrix a ten-millionth of a pixel off", {0.5, 0.25, 0}, {0, 0, 0, 10, 50, 0}, moved(1e-7), RD_OK, ""},
        {"matrix a pixel off", {0.5, 0.25, 0}, {0, 0, 0, 10, 50, 0}, moved(1), RD_CONFLICTING_GEOREF,
         "the transformation matrix places the raster 1 pixels away from where its tiepoint and pixel scale "
         "place it; readers take one or the other: remove the wrong tags"},
        {"negative ScaleY beside a matrix", {0.5, -0.25, 0}, {0, 0, 0, 10, 50, 0}, northUp, RD_AMBIGUOUS_SCALE,
         "a negative ScaleY in the pixel scale is read as rows running south to north by some readers and as "
         "north up by others; store the georeferencing as a transformation matrix"},
        {"pixel scale of two values", {0.5, 0.25}, {0, 0, 0, 10, 50, 0}, none, RD_OK, ""},
        {"tiepoint off the first pixel", {0.5, 0.25, 0}, {4, 2, 0, 12, 49.5, 0}, none, RD_OK, ""},
        {"ground control points", none, {0, 0, 0, 10, 50, 0, 5, 0, 0, 12.5, 50, 0, 0, 3, 0, 10, 49.25, 0},
         none, RD_TRANSFORM_FAILED,
         "3 tiepoints without a pixel scale are ground control points, which place the raster only through "
         "warping (gdalwarp)"},
        {"pixel scale without a tiepoint", {0.5, 0.25, 0}, none, northUp, RD_TRANSFORM_FAILED,
         "a pixel scale without a tiepoint does not place the raster"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        GeoTiffDesc s;
        s.width = 6, s.height = 3;
        kit::writeGeoTiff(dir.file("in.tif"), s);
        kit::setDoublesTag(dir.file("in.tif"), TIFFTAG_GEOPIXELSCALE, c.scale);
        kit::setDoublesTag(dir.file("in.tif"), TIFFTAG_GEOTIEPOINTS, c.tiepoints);
        kit::setDoublesTag(dir.file("in.tif"), TIFFTAG_GEOTRANSMATRIX, c.matrix);
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), false);
        EXPECT_EQ(r.outcome.code, c.rc);
        EXPECT_EQ(r.outcome.reason, c.reason);
        if (c.rc != RD_OK) {
            EXPECT_FALSE(kit::fileExists(dir.file("out.raw.met")));
        } else if (kit::haveGdal()) {
            expectPlacedAsGdalReads(dir.file("in.tif"), kit::readLines(dir.file("out.raw.met")));
        }
    }
}

// With --outer-corners the grid's box holds the raster's outer edges: GDAL reads from the grid
// the geotransform and pixels it reads from the GeoTIFF turned north up. A single row or column
// has an extent only between its outer edges.
TEST(RastdumpPlacement, OuterCornersGiveGdalItsGeotransformBack)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* label;
        std::vector<std::string> options;
    } cases[] = {
        {"geographic", {"-a_srs", "EPSG:4326", "-a_ullr", "10", "50", "10.64", "49.52"}},
        {"UTM 33N, south up", {"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200000", "500960", "5200720"}},
        {"PixelIsPoint, east to west",
         {"-a_srs", "EPSG:4326", "-a_ullr", "10.64", "50", "10", "49.52", "-mo", "AREA_OR_POINT=Point"}},
        {"one row", {"-srcwin", "0", "5", "64", "1", "-a_srs", "EPSG:4326", "-a_ullr", "10", "50", "10.64", "49.99"}},
        {"one column, UTM 33N, south up",
         {"-srcwin", "7", "0", "1", "48", "-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200000", "500015", "5200720"}},
        {"one pixel", {"-srcwin", "3", "3", "1", "1", "-a_srs", "EPSG:4326", "-a_ullr", "10", "50", "10.01", "49.99"}},
    };
    ScopedTempDir base;
    GeoTiffDesc src;
    src.width = 64, src.height = 48, src.rowsPerStrip = 48;
    kit::writeGeoTiff(base.file("src.tif"), src);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        auto made = kit::gdalTranslate(c.options, base.file("src.tif"), dir.file("in.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        auto dump = runProgram(RASTDUMP_PATH, {"rastdump", "--outer-corners", dir.file("in.tif"), dir.file("in.raw")});
        ASSERT_EQ(dump.status, 0) << dump.err;
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("in.hdf")});
        ASSERT_EQ(load.status, 0) << load.out;

        const kit::GdalPlacement tif = kit::gdalPlacement(dir.file("in.tif"));
        const kit::GdalPlacement grid = kit::gdalPlacement(kit::gridSubdataset(dir.file("in.hdf"), "in"));
        ASSERT_TRUE(tif.valid && grid.valid);
        const kit::NorthUpBox box = kit::northUpBox(tif);
        const double want[6] = {box.left, std::fabs(tif.gt[1]), 0, box.up, 0, -std::fabs(tif.gt[5])};
        const double pixel = std::fabs(tif.gt[1]);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(grid.gt[i], want[i], 1e-6 * pixel) << "geotransform[" << i << "]";
        const std::string pixels = kit::gdalRaw(kit::gridSubdataset(dir.file("in.hdf"), "in"), "BSQ", dir.file("g.bin"));
        EXPECT_FALSE(pixels.empty());
        EXPECT_TRUE(pixels == kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("t.bin")));
    }
}
