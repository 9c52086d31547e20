// Files written by gridload, read by GDAL as a reader we did not write.
#include "grid_codes.h"
#include "grid_corners.h"
#include "gridload_fixture.h"
#include "gdal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using kit::jsonNumbers;
using kit::readFile;
using kit::runProgram;
using kit::ScopedTempDir;

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct GdalCase {
    const char* label;
    Metadata meta;
    const char* gdalType;
};

std::vector<GdalCase> gdalCases()
{
    using kit::sampleMeta;
    std::vector<GdalCase> cases;
    cases.push_back({"geographic byte", sampleMeta("geo_byte", 5, 4, 1, 2, numtype::UINT8), "Byte"});

    Metadata utm = sampleMeta("utm_bip", 6, 5, 3, 2, numtype::INT16);
    utm.projCode = gctp::UTM;
    utm.zoneCode = 33;
    utm.sphereCode = gctp::SPHERE_WGS_84;
    utm.bbox.values = BBox{500000, 5000000, 500600, 4999500};
    cases.push_back({"UTM int16 pixel-interleaved", utm, "Int16"});

    Metadata bsq = sampleMeta("geo_bsq", 4, 3, 2, 0, numtype::FLOAT32);
    bsq.pixRegCode = 1;
    bsq.bbox.values = BBox{-180, 90, 180, -90};
    cases.push_back({"geographic float32 band-sequential, corner registration", bsq,
                     "Float32"});

    Metadata bil = sampleMeta("utm_bil", 3, 4, 3, 1, numtype::UINT16);
    bil.projCode = gctp::UTM;
    bil.zoneCode = 10;
    bil.bbox.values = BBox{300000, 4200000, 300300, 4199600};
    cases.push_back({"UTM uint16 line-interleaved", bil, "UInt16"});
    return cases;
}

} // namespace

TEST(GridloadGdal, PixelsAndOriginAsGdalReadsThem)
{
    const std::string gdalinfo = kit::gdalProgram("gdalinfo");
    const std::string translate = kit::gdalProgram("gdal_translate");
    if (gdalinfo.empty() || translate.empty())
        GTEST_SKIP() << "gdalinfo / gdal_translate not installed (Debian package gdal-bin)";

    std::uint32_t seed = 100;
    for (const auto& c : gdalCases()) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const Metadata& m = c.meta;
        kit::RunResult run;
        const std::string raster = gridtest::loadPattern(dir, m, seed++, run);
        ASSERT_EQ(run.status, 0) << run.out;

        const std::string subdataset = kit::gridSubdataset(dir.file("out.hdf"), m.gridName);
        auto info = runProgram(gdalinfo, {"gdalinfo", "-json", subdataset});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(jsonNumbers(info.out, "size"), (std::vector<double>{double(m.width),
                                                                      double(m.height)}));
        EXPECT_EQ(count(info.out, "\"band\":"), static_cast<size_t>(m.band));
        EXPECT_EQ(count(info.out, std::string("\"type\":\"") + c.gdalType + "\""),
                  static_cast<size_t>(m.band));

        // GDAL takes the grid's corners as the outer edges of the corner pixels, whatever
        // the registration: the origin is (left, up) itself and a pixel is 1/width of the span.
        const BBox& b = m.bbox.values;
        EXPECT_EQ(jsonNumbers(info.out, "geoTransform"),
                  (std::vector<double>{b.left, (b.right - b.left) / m.width, 0, b.up, 0,
                                       (b.bottom - b.up) / m.height}));

        const std::string pixels = kit::gdalRaw(subdataset, "BSQ", dir.file("pixels.img"));
        EXPECT_TRUE(pixels == kit::toBandSequential(raster, m.width, m.height, m.band,
                                                         m.dimOrder, m.byteSize()))
            << "GDAL's pixels differ from the raw file";
    }
}

// The field's fill value is GDAL's nodata value; a sidecar without one gives none.
TEST(GridloadGdal, FillValueIsNodata)
{
    const std::string gdalinfo = kit::gdalProgram("gdalinfo");
    if (gdalinfo.empty())
        GTEST_SKIP() << "gdalinfo not installed (Debian package gdal-bin)";
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    static const struct {
        const char* label;
        int type;
        bool has;
        double value;
        const char* json;   // as gdalinfo -json writes it, "" for none
    } cases[] = {
        {"uint8 0", numtype::UINT8, true, 0, "\"noDataValue\":0.0"},
        {"int16 -9999", numtype::INT16, true, -9999, "\"noDataValue\":-9999.0"},
        {"float32 -3.5", numtype::FLOAT32, true, -3.5, "\"noDataValue\":-3.5"},
        {"float64 NaN", numtype::FLOAT64, true, NaN, "\"noDataValue\":\"NaN\""},
        {"none", numtype::FLOAT32, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        Metadata m = kit::sampleMeta("nodata", 4, 3, 2, 0, c.type);
        m.hasFillValue = c.has;
        m.fillValue = c.value;
        kit::RunResult run;
        gridtest::loadPattern(dir, m, 5, run);
        ASSERT_EQ(run.status, 0) << run.out;
        auto info = runProgram(
            gdalinfo, {"gdalinfo", "-json", kit::gridSubdataset(dir.file("out.hdf"), "nodata")});
        ASSERT_EQ(info.status, 0) << info.err;
        if (c.has) {
            EXPECT_EQ(count(info.out, c.json), size_t(m.band)) << info.out;
        } else {
            EXPECT_EQ(count(info.out, "noDataValue"), 0u) << info.out;
        }
    }
}

// The sidecar's crs names the grid where its readers look: in the metadata GDAL gives the grid,
// and among the attributes ncdump-hdf lists for its field. Without the line neither has one.
TEST(GridloadGdal, CrsIsShownByGdalAndNcdump)
{
    const std::string gdalinfo = kit::gdalProgram("gdalinfo"), ncdump = kit::findOnPath("ncdump-hdf");
    if (gdalinfo.empty() || ncdump.empty())
        GTEST_SKIP() << "gdalinfo or ncdump-hdf not installed (Debian packages gdal-bin, hdf4-tools)";
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "without a crs line");
        ScopedTempDir dir;
        Metadata m = kit::sampleMeta("etrs", 4, 3, 1, 0, numtype::UINT8);
        m.projCode = gctp::UTM;
        m.zoneCode = 33;
        m.sphereCode = gctp::SPHERE_GRS_1980;
        m.bbox.values = BBox{500000, 5000000, 500300, 4999800};
        m.hasCrs = named;
        m.crs = "EPSG:25833";
        kit::RunResult run;
        gridtest::loadPattern(dir, m, 9, run);
        ASSERT_EQ(run.status, 0) << run.out;
        const auto info = runProgram(gdalinfo, {"gdalinfo", "-json", kit::gridSubdataset(dir.file("out.hdf"), "etrs")});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(count(info.out, "\"crs\":\"EPSG:25833\""), named ? 1u : 0u) << info.out;
        const auto dump = runProgram(ncdump, {"ncdump-hdf", "-h", dir.file("out.hdf")});
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_EQ(count(dump.out, "etrs:crs = \"EPSG:25833\" ;"), named ? 1u : 0u) << dump.out;
        EXPECT_EQ(count(dump.out, "crs"), named ? 1u : 0u) << dump.out;
    }
}

// A grid file keeps its corners to six decimals (of packed degrees, or of metres), and GDAL reads
// them as the outer edges. Every accepted box must place the raster's edges, as GDAL reads them,
// within MAX_CORNER_OFFSET pixels of the sidecar's, and where GDAL places them is where
// storedCorner() expects, the rounding on which gridload's refusals rest.
TEST(GridloadGdal, AcceptedCornersLieWithinAThousandthOfAPixel)
{
    if (kit::gdalProgram("gdalinfo").empty())
        GTEST_SKIP() << "gdalinfo not installed (Debian package gdal-bin)";
    const struct {
        const char* label;
        int projCode;
        BBox box;   // of 4 x 3 pixels
    } cases[] = {
        {"geographic, pixels of 1e-3 degrees at corners of many decimals", gctp::GEO,
         {10.123456789123, 50.987654321987, 10.127456789123, 50.984654321987}},
        {"geographic, pixels of 1.5e-7 degrees, the smallest any corners allow", gctp::GEO,
         {-10.123456789123, -50.987654321987, -10.123456189123, -50.987654771987}},
        // 9e-6 arc-seconds: tiny pixels at corners the six decimals hold.
        {"geographic, pixels of 2.5e-9 degrees on the stored decimals", gctp::GEO,
         {10, 50, 10 + 4 * 9e-6 / 3600, 50 - 3 * 9e-6 / 3600}},
        {"UTM, pixels of a millimetre at corners of many decimals", gctp::UTM,
         {500000.1234567, 4200000.7654321, 500000.1274567, 4200000.7624321}},
        {"UTM, pixels of a micrometre on the stored decimals", gctp::UTM,
         {500000.123456, 4200000.654321, 500000.12346, 4200000.654318}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        Metadata m = kit::sampleMeta("corners", 4, 3, 1, 0, numtype::UINT8);
        m.projCode = c.projCode;
        m.zoneCode = c.projCode == gctp::UTM ? 33 : 0;
        m.bbox.values = c.box;
        kit::RunResult run;
        gridtest::loadPattern(dir, m, 11, run);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const kit::GdalPlacement p = kit::gdalPlacement(kit::gridSubdataset(dir.file("out.hdf"), "corners"));
        ASSERT_TRUE(p.valid);
        const bool geographic = c.projCode == gctp::GEO;
        const struct {
            double gdal, sidecar, pixel;
        } edges[] = {
            {p.gt[0], c.box.left, (c.box.right - c.box.left) / 4},
            {p.gt[0] + 4 * p.gt[1], c.box.right, (c.box.right - c.box.left) / 4},
            {p.gt[3], c.box.up, (c.box.up - c.box.bottom) / 3},
            {p.gt[3] + 3 * p.gt[5], c.box.bottom, (c.box.up - c.box.bottom) / 3},
        };
        for (const auto& e : edges) {
            EXPECT_LE(std::fabs(e.gdal - e.sidecar) / std::fabs(e.pixel), MAX_CORNER_OFFSET) << e.sidecar << " read as " << e.gdal;
            // To a hundredth of the offset allowed, or to the last bits of the double.
            const double near = 0.01 * MAX_CORNER_OFFSET * std::fabs(e.pixel) +
                                4 * std::numeric_limits<double>::epsilon() * std::fabs(e.sidecar);
            EXPECT_NEAR(e.gdal, storedCorner(e.sidecar, geographic), near) << e.sidecar;
        }
    }
}

// Tiled and DEFLATE-compressed, each sample type and band order reads in GDAL as the raw file's
// samples, with the tiles gridload chooses and in tiles of one row.
TEST(GridloadGdal, TiledAndCompressedPixelsAsGdalReadsThem)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "GDAL's programs are not installed (Debian package gdal-bin)";
    std::vector<GdalCase> cases = gdalCases();
    using kit::sampleMeta;
    cases.push_back({"int8", sampleMeta("s8", 9, 4, 1, 0, numtype::INT8), "Byte"});
    cases.push_back({"int32 BIL", sampleMeta("i32", 5, 6, 2, 1, numtype::INT32), "Int32"});
    cases.push_back({"uint32 BIP", sampleMeta("u32", 6, 5, 3, 2, numtype::UINT32), "UInt32"});
    cases.push_back({"float64 BSQ", sampleMeta("f64", 4, 7, 2, 0, numtype::FLOAT64), "Float64"});
    std::uint32_t seed = 300;
    for (const auto& c : cases) {
        const Metadata& m = c.meta;
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--deflate"}, {"--deflate=6", "--tile=1x" + std::to_string(m.width)}}) {
            SCOPED_TRACE(std::string(c.label) + " " + options.back());
            ScopedTempDir dir;
            const std::string raster = kit::patternBytes(size_t(m.width) * m.height * m.band * m.byteSize(), seed++);
            kit::writeRawAndSidecar(dir.file("in.raw"), m, raster);
            const auto run = gridtest::runGridloadWith(options, dir.file("in.raw"), dir.file("out.hdf"));
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            const std::string pixels =
                kit::gdalRaw(kit::gridSubdataset(dir.file("out.hdf"), m.gridName), "BSQ", dir.file("pixels.img"));
            EXPECT_TRUE(pixels == kit::toBandSequential(raster, m.width, m.height, m.band, m.dimOrder, m.byteSize()))
                << "GDAL's pixels differ from the raw file";
        }
    }
}

// Each part of a split set, in one run or tiled, is GDAL's reading of its window of the raw file.
TEST(GridloadGdal, SplitPartsAreTheirWindowsAsGdalReadsThem)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "GDAL's programs are not installed (Debian package gdal-bin)";
    const struct {
        Metadata meta;
        std::vector<std::string> options;
        int parts;
    } cases[] = {
        {kit::sampleMeta("bip", 23, 17, 3, 2, numtype::UINT16), {"--split=5x9"}, 12},
        {kit::sampleMeta("bsq", 30, 14, 2, 0, numtype::FLOAT32), {"--deflate", "--tile=2x5", "--split=6x10"}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta.gridName);
        ScopedTempDir dir;
        const Metadata& m = c.meta;
        kit::writeRawAndSidecar(dir.file("in.raw"), m,
                                kit::patternBytes(size_t(m.width) * m.height * m.band * m.byteSize(), 41));
        const auto run = gridtest::runGridloadWith(c.options, dir.file("in.raw"), dir.file("out.hdf"));
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        int parts = 0;
        EXPECT_EQ(gridtest::partsAgainstRaw(dir.file("out.hdf"), m, dir.file("in.raw"), dir.path(), parts), "");
        EXPECT_EQ(parts, c.parts);
    }
}
