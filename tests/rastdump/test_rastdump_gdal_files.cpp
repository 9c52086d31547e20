// GeoTIFFs as other software writes them (GDAL with the creation options people use), and the
// parts of the format such files bring: sparse blocks, nodata, GDAL's private tags. GDAL's
// reading of each file is the oracle.
#include "gdal.h"
#include "rastdump_test_util.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>

using namespace rdtest;
using kit::readFile;
using kit::runProgram;
using kit::writeFile;

namespace {

bool haveGdal()
{
    return !kit::gdalProgram("gdal_translate").empty() && !kit::gdalProgram("gdal_create").empty();
}

// Runs the built rastdump band-sequential; its standard error and status.
kit::RunResult dumpBandSequential(const std::string& tif, const std::string& raw)
{
    return runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", tif, raw});
}

GeoTiffDesc source(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint16_t format)
{
    GeoTiffDesc s;
    s.width = w, s.height = h, s.samples = samples, s.bits = bits, s.sampleFormat = format;
    s.rowsPerStrip = h;
    return s;
}

} // namespace

TEST(RastdumpGdalFiles, WrittenWithCommonCreationOptions)
{
    if (!haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* label;
        GeoTiffDesc src;
        std::vector<std::string> options;   // gdal_translate options
        bool flipX = false, flipY = false;  // the georeferencing assigned stores it so
    } cases[] = {
        {"tiled deflate with predictor", source(70, 45, 3, 8, 1),
         {"-co", "TILED=YES", "-co", "BLOCKXSIZE=32", "-co", "BLOCKYSIZE=16", "-co", "COMPRESS=DEFLATE",
          "-co", "PREDICTOR=2"}},
        {"LZW band-interleaved", source(33, 20, 3, 16, 1), {"-co", "COMPRESS=LZW", "-co", "INTERLEAVE=BAND"}},
        {"ZSTD float with predictor", source(40, 30, 1, 32, 3),
         {"-co", "COMPRESS=ZSTD", "-co", "PREDICTOR=3", "-a_nodata", "-9999"}},
        {"BigTIFF int16 with nodata", source(25, 18, 2, 16, 2), {"-co", "BIGTIFF=YES", "-a_nodata", "-32768"}},
        {"south up (positive y pixel size)", source(31, 17, 3, 8, 1), {"-a_ullr", "10", "40", "25.5", "44.25"}, false, true},
        {"east to west, south up, tiled", source(31, 17, 1, 16, 1),
         {"-a_ullr", "25.5", "40", "10", "44.25", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16"}, true, true},
        {"UTM 33N in strips of one row", source(29, 13, 1, 8, 1),
         {"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200390", "500870", "5200000", "-co", "BLOCKYSIZE=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("src.tif"), c.src);
        std::vector<std::string> argv = {"gdal_translate", "-q"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {dir.file("src.tif"), dir.file("gdal.tif")});
        auto made = runProgram(kit::gdalProgram("gdal_translate"), argv);
        ASSERT_EQ(made.status, 0) << made.err;

        auto r = dumpBandSequential(dir.file("gdal.tif"), dir.file("out.raw"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no warning about GDAL's own tags, or anything else";
        const GeoTiffDesc& d = c.src;
        const std::string northUp = kit::gdalRawNorthUp(dir.file("gdal.tif"), dir.file("gdal.bin"));
        EXPECT_TRUE(readFile(dir.file("out.raw")) == northUp);
        EXPECT_TRUE(northUp ==
                    kit::turnNorthUp(kit::bandSequentialOf(d), d.width, d.height, d.samples, d.bits / 8, c.flipX, c.flipY))
            << "the pixels of the source, north up";

        // On through gridload: GDAL reads from the grid what it reads from the GeoTIFF.
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("out.raw"), dir.file("out.hdf")});
        ASSERT_EQ(load.status, 0) << load.out;
        EXPECT_TRUE(kit::gdalRaw(kit::gridSubdataset(dir.file("out.hdf"), "gdal"), "BSQ", dir.file("grid.bin")) ==
                    northUp);
    }
}

// Rotation from other software: a GeoTIFF GDAL writes from a rotated geotransform.
TEST(RastdumpGdalFiles, RotatedGeotransformIsRefused)
{
    if (!haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("src.tif"), source(20, 10, 1, 8, 1));
    writeFile(dir.file("rotated.vrt"),
              "<VRTDataset rasterXSize=\"20\" rasterYSize=\"10\">\n"
              "  <SRS>EPSG:32611</SRS>\n"
              "  <GeoTransform>300000, 25.98, -15, 4200000, -15, -25.98</GeoTransform>\n"
              "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
              "    <SimpleSource><SourceFilename relativeToVRT=\"1\">src.tif</SourceFilename>"
              "<SourceBand>1</SourceBand></SimpleSource>\n"
              "  </VRTRasterBand>\n"
              "</VRTDataset>\n");
    auto made = runProgram(kit::gdalProgram("gdal_translate"),
                           {"gdal_translate", "-q", dir.file("rotated.vrt"), dir.file("rotated.tif")});
    ASSERT_EQ(made.status, 0) << made.err;
    auto r = dumpBandSequential(dir.file("rotated.tif"), dir.file("out.raw"));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "rastdump: " + dir.file("rotated.tif") + ": rotated georeferencing cannot be stored in a grid\n");
    EXPECT_FALSE(kit::fileExists(dir.file("out.raw")));
}

// Strips and tiles a writer leaves out (offset 0, byte count 0) are zeros, as GDAL reads them;
// never the bytes at the start of the file.
TEST(RastdumpSparse, EmptyBlocksReadAsZeros)
{
    const struct {
        const char* label;
        bool tiled;
        uint16_t planar, compression;
        bool southUp;
    } cases[] = {
        {"uncompressed strips", false, 1, COMPRESSION_NONE, false},
        {"deflate strips", false, 1, COMPRESSION_ADOBE_DEFLATE, false},
        {"separate planes", false, 2, COMPRESSION_NONE, false},
        {"LZW tiles", true, 1, COMPRESSION_LZW, false},
        {"uncompressed strips, south up", false, 1, COMPRESSION_NONE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GeoTiffDesc s = source(40, 37, 3, 8, 1);
        s.rowsPerStrip = 4;
        s.tiled = c.tiled;
        s.planar = c.planar;
        s.compression = c.compression;
        s.southUp = c.southUp;
        s.emptyBlocks = {1, 4};
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("in.tif"), s);
        for (bool toBSQ : {false, true}) {
            ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("out.raw"), toBSQ), RD_OK);
            const std::string raw = readFile(dir.file("out.raw"));
            const std::string bsq = toBSQ || c.planar == 2 ? raw : kit::toBandSequential(raw, 40, 37, 3, 2, 1);
            const std::string full = kit::bandSequentialOf(s);
            // Every piece of 8 samples (strips and tiles are made of them) is either the
            // source's or zeros, and some are zeros.
            size_t zeros = 0;
            for (size_t at = 0; at < bsq.size(); at += 8) {
                const std::string got = bsq.substr(at, 8);
                if (got != full.substr(at, 8)) {
                    EXPECT_EQ(got, std::string(8, '\0')) << "at " << at;
                    ++zeros;
                }
            }
            EXPECT_GT(zeros, 0u);
            if (haveGdal()) {
                EXPECT_TRUE(bsq == kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("gdal.bin")));
            }
        }
    }
}



// StripOffsets and StripByteCounts shorter than the image needs: the rows they do not reach
// are zeros or the file is refused, never bytes from the start of the file.
TEST(RastdumpSparse, StripArraysShorterThanTheImage)
{
    GeoTiffDesc s = source(40, 37, 1, 8, 1);
    s.rowsPerStrip = 4;   // 10 strips
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("full.tif"), s);
    writeFile(dir.file("in.tif"), kit::patchTagCount(kit::patchTagCount(readFile(dir.file("full.tif")), TIFFTAG_STRIPOFFSETS, 7),
                                             TIFFTAG_STRIPBYTECOUNTS, 7));
    const std::string full = kit::pixelsOf(s);
    for (bool toBSQ : {false, true}) {
        const int rc = rastdump(dir.file("in.tif"), dir.file("out.raw"), toBSQ);
        if (rc != RD_OK)
            continue;   // a refusal is as good an answer
        const std::string raw = readFile(dir.file("out.raw"));
        EXPECT_TRUE(raw.substr(0, 28 * 40) == full.substr(0, 28 * 40));
        EXPECT_EQ(raw.substr(28 * 40), std::string(9 * 40, '\0'));
    }
}

TEST(RastdumpNodata, BecomesTheFillValueWhereTheSamplesHoldIt)
{
    const struct {
        const char* label;
        uint16_t bits, format;
        std::string nodata;
        std::string line;   // the sidecar's 32nd line, "" for none
        std::string note;   // the note on standard error, "" for none
    } cases[] = {
        {"int16", 16, 2, "-9999", "fillValue=-9999", ""},
        {"float32 NaN", 32, 3, "nan", "fillValue=nan", ""},
        {"float32 lowest", 32, 3, "-3.4028234663852886e+38", "fillValue=-3.4028234663852886e+38", ""},
        {"float32 lowest as ESRI spells it", 32, 3, "-3.40282346639e+038", "fillValue=-3.4028234663852886e+38", ""},
        {"float32 highest, shortest", 32, 3, "3.4028235e+38", "fillValue=3.4028234663852886e+38", ""},
        {"float32 beyond every float", 32, 3, "3.41e+38", "",
         "nodata value 3.41e+38 does not fit 32-bit floating-point samples; it is left out of the sidecar"},
        {"float64 with blanks", 64, 3, " 1e+20 ", "fillValue=1e+20", ""},
        {"uint8 zero", 8, 1, "0", "fillValue=0", ""},
        {"uint8 -9999", 8, 1, "-9999", "",
         "nodata value -9999 does not fit 8-bit unsigned samples; it is left out of the sidecar"},
        {"uint16 fraction", 16, 1, "0.5", "",
         "nodata value 0.5 does not fit 16-bit unsigned samples; it is left out of the sidecar"},
        {"not a number", 16, 2, "none", "", "nodata value \"none\" is no number; it is left out of the sidecar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GeoTiffDesc s = source(6, 4, 1, c.bits, c.format);
        s.nodata = c.nodata;
        ScopedTempDir dir;
        const Result r = convertFixture(dir, s, false);
        ASSERT_EQ(r.rc, RD_OK) << r.reason;
        ASSERT_EQ(r.met.size(), c.line.empty() ? 31u : 32u);
        if (!c.line.empty()) {
            EXPECT_EQ(r.met[31], c.line);
        }
        EXPECT_EQ(r.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
    // The note reaches standard error with the file's name; the run still succeeds.
    ScopedTempDir dir;
    GeoTiffDesc s = source(6, 4, 1, 8, 1);
    s.nodata = "-9999";
    kit::writeGeoTiff(dir.file("in.tif"), s);
    auto r = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("out.raw")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rastdump: " + dir.file("in.tif") +
                         ": nodata value -9999 does not fit 8-bit unsigned samples; it is left out of the sidecar\n");
}
