// The whole pipeline as a user runs it: GeoTIFF -> rastdump -> gridload -> HDF-EOS file,
// and the result read by GDAL, a reader we did not write, compared with the GeoTIFF.
#include "geotiff_fixture.h"
#include "metadata.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cmath>
#include <cstring>

using testsupport::findOnPath;
using testsupport::GeoTiffDesc;
using testsupport::jsonNumbers;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::ScopedTempDir;

namespace {

struct PipelineCase {
    const char* name;
    GeoTiffDesc desc;
    bool toBSQ;
    const char* gdalType;
    const char* projection;   ///< text GDAL's coordinate system must hold
};

GeoTiffDesc base(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint16_t format)
{
    GeoTiffDesc s;
    s.width = w;
    s.height = h;
    s.samples = samples;
    s.bits = bits;
    s.sampleFormat = format;
    s.rowsPerStrip = 8;
    return s;
}

GeoTiffDesc utm(GeoTiffDesc s, int pcs, double x0, double y0, double step)
{
    s.georef = GeoTiffDesc::Projected;
    s.pcs = pcs;
    s.tiepoint[3] = x0;
    s.tiepoint[4] = y0;
    s.scale[0] = step;
    s.scale[1] = step;
    return s;
}

GeoTiffDesc geographic(GeoTiffDesc s, double lon0, double lat0, double step)
{
    s.tiepoint[3] = lon0;
    s.tiepoint[4] = lat0;
    s.scale[0] = step;
    s.scale[1] = step;
    return s;
}

// Finite floats: a NaN's payload is not what this test is about.
GeoTiffDesc withFloatPixels(GeoTiffDesc s)
{
    const size_t n = size_t(s.width) * s.height * s.samples;
    s.pixels.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        float v = static_cast<float>(i) * 0.37f - 250.0f;
        std::memcpy(&s.pixels[i * 4], &v, 4);
    }
    return s;
}

std::vector<PipelineCase> cases()
{
    std::vector<PipelineCase> c;
    GeoTiffDesc rgbGeo = geographic(base(37, 23, 3, 8, 1), 7.0, 47.0, 0.0025);
    c.push_back({"8-bit RGB geographic, stored order", rgbGeo, false, "Byte", "GEOGCRS["});
    c.push_back({"8-bit RGB geographic, band-sequential", rgbGeo, true, "Byte", "GEOGCRS["});

    GeoTiffDesc tiled = rgbGeo;
    tiled.width = 70;
    tiled.height = 45;
    tiled.tiled = true;
    tiled.compression = COMPRESSION_LZW;
    c.push_back({"8-bit RGB tiled LZW, band-sequential", tiled, true, "Byte", "GEOGCRS["});

    GeoTiffDesc dem = utm(base(31, 19, 1, 16, 2), 32633, 500000, 5200000, 30);
    c.push_back({"16-bit signed UTM 33N", dem, false, "Int16", "UTM zone 33N"});

    GeoTiffDesc south = utm(base(29, 17, 2, 16, 2), 32733, 300000, 7400000, 20);
    south.bigEndian = true;
    c.push_back({"16-bit signed 2 bands UTM 33S big-endian, band-sequential", south, true,
                 "Int16", "UTM zone 33S"});

    GeoTiffDesc fl = withFloatPixels(geographic(base(26, 14, 1, 32, 3), -122.5, 37.9, 0.01));
    c.push_back({"32-bit float geographic", fl, false, "Float32", "GEOGCRS["});

    GeoTiffDesc flUtm = withFloatPixels(utm(base(20, 12, 3, 32, 3), 32611, 300000, 4200000, 30));
    flUtm.planar = 2;
    c.push_back({"32-bit float 3 separate planes UTM 11N", flUtm, false, "Float32", "UTM zone 11N"});
    return c;
}

} // namespace

TEST(Pipeline, GdalReadsTheGridAsTheGeoTiff)
{
    const std::string gdalinfo = findOnPath("gdalinfo");
    const std::string translate = findOnPath("gdal_translate");
    if (gdalinfo.empty() || translate.empty())
        GTEST_SKIP() << "gdalinfo / gdal_translate not installed (Debian package gdal-bin)";

    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        testsupport::writeGeoTiff(dir.file("scene.tif"), c.desc);

        std::vector<std::string> args = {"rastdump"};
        if (c.toBSQ)
            args.push_back("--convert-to-BSQ");
        args.insert(args.end(), {dir.file("scene.tif"), dir.file("scene.raw")});
        auto dump = runProgram(RASTDUMP_PATH, args);
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_EQ(dump.out, "");

        const Metadata meta(dir.file("scene.raw"));
        const size_t bytes = size_t(c.desc.width) * c.desc.height * c.desc.samples * c.desc.bits / 8;
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("scene.raw"), dir.file("scene.hdf")});
        ASSERT_EQ(load.status, 0) << load.out << load.err;
        EXPECT_EQ(load.out, "buffer size : " + std::to_string(bytes) + "\n");

        const std::string subdataset = "HDF4_EOS:EOS_GRID:\"" + dir.file("scene.hdf") + "\":scene:scene";
        auto info = runProgram(gdalinfo, {"gdalinfo", "-json", subdataset});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(jsonNumbers(info.out, "size"),
                  (std::vector<double>{double(c.desc.width), double(c.desc.height)}));
        size_t bands = 0, typed = 0;
        for (size_t at = info.out.find("\"band\":"); at != std::string::npos;
             at = info.out.find("\"band\":", at + 1))
            ++bands;
        const std::string typeKey = std::string("\"type\":\"") + c.gdalType + "\"";
        for (size_t at = info.out.find(typeKey); at != std::string::npos; at = info.out.find(typeKey, at + 1))
            ++typed;
        EXPECT_EQ(bands, c.desc.samples);
        EXPECT_EQ(typed, c.desc.samples);
        EXPECT_NE(info.out.find(c.projection), std::string::npos) << info.out;
        // GDAL takes the spheroid from the grid for projected grids only.
        if (meta.projCode == 1) {
            EXPECT_NE(info.out.find("ELLIPSOID[\\\"WGS 84\\\""), std::string::npos) << info.out;
        }

        // The origin GDAL reports is the sidecar's (left, up): the GeoTIFF's first pixel.
        // Degrees travel packed as degrees-minutes-seconds, so they come back to within
        // rounding; the sidecar itself keeps six significant digits.
        const std::vector<double> gt = jsonNumbers(info.out, "geoTransform");
        ASSERT_EQ(gt.size(), 6u);
        const double x0 = c.desc.tiepoint[3], y0 = c.desc.tiepoint[4];
        EXPECT_NEAR(gt[0], meta.bbox.values.left, 1e-9 * std::fabs(x0) + 1e-9);
        EXPECT_NEAR(gt[3], meta.bbox.values.up, 1e-9 * std::fabs(y0) + 1e-9);
        EXPECT_NEAR(gt[0], x0, 5e-6 * std::fabs(x0));
        EXPECT_NEAR(gt[3], y0, 5e-6 * std::fabs(y0));

        // Pixels: GDAL's reading of the grid against GDAL's reading of the GeoTIFF.
        auto fromGrid = runProgram(translate, {"gdal_translate", "-q", "-of", "ENVI", "-co",
                                               "INTERLEAVE=BSQ", subdataset, dir.file("grid.img")});
        auto fromTiff = runProgram(translate, {"gdal_translate", "-q", "-of", "ENVI", "-co",
                                               "INTERLEAVE=BSQ", dir.file("scene.tif"), dir.file("tiff.img")});
        ASSERT_EQ(fromGrid.status, 0) << fromGrid.err;
        ASSERT_EQ(fromTiff.status, 0) << fromTiff.err;
        const std::string gridPixels = readFile(dir.file("grid.img"));
        EXPECT_EQ(gridPixels.size(), bytes);
        EXPECT_TRUE(gridPixels == readFile(dir.file("tiff.img"))) << "pixels differ";
        EXPECT_TRUE(gridPixels == testsupport::toBandSequential(testsupport::pixelsOf(c.desc),
                                                                c.desc.width, c.desc.height,
                                                                c.desc.samples, c.desc.bits / 8));
    }
}
