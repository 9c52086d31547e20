// What GDAL delivers from files it writes, where the stored samples are not all of it: colour
// it converts (YCbCr, CMYK, CIELab), blocks a codec decodes only in part, masks stored beside
// the image. rastdump delivers what GDAL does, or refuses, or says what the grid lacks.
#include "gdal.h"
#include "rastdump_test_util.h"
#include "rasters.h"
#include "tiff_handles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace rdtest;
using kit::readFile;
using kit::runProgram;
using kit::writeFile;

namespace {

GeoTiffDesc source(uint16_t samples)
{
    GeoTiffDesc s;
    s.width = 64, s.height = 48, s.samples = samples;
    s.rowsPerStrip = 48;
    return s;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Rewrites the first directory of a contiguous or separate 8-bit file as YCbCr without
// subsampling, its samples unchanged: a file GDAL cannot write but reads.
void storeAsYCbCr(const std::string& path)
{
    registerGdalTags();
    TiffPtr tif(XTIFFOpen(path.c_str(), "r+"));
    if (!tif || !TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR) ||
        !TIFFSetField(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, 1, 1) || !TIFFRewriteDirectory(tif.get()))
        throw std::runtime_error("cannot rewrite " + path + " as YCbCr");
}

// Bytes of the first strip or tile of a file.
uint64_t firstBlockBytes(const std::string& path)
{
    TiffPtr tif(XTIFFOpen(path.c_str(), "r"));
    return tif ? TIFFGetStrileByteCount(tif.get(), 0) : 0;
}

} // namespace

// YCbCr that is not JPEG-compressed is stored as Y, Cb, Cr and delivered as RGB by GDAL;
// rastdump refuses it and says how to convert it, and the conversion it names gives GDAL's RGB.
TEST(RastdumpColour, YCbCrWithoutJpegIsRefusedWithAWayOut)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const std::string reason = "colour is stored as YCbCr without JPEG compression, which readers deliver as RGB; "
                               "convert it to RGB first (gdal_translate -co PHOTOMETRIC=RGB in.tif rgb.tif)";
    const struct {
        const char* label;
        std::vector<std::string> options;
    } cases[] = {
        {"uncompressed strips", {}},
        {"LZW strips", {"-co", "COMPRESS=LZW", "-co", "BLOCKYSIZE=16"}},
        {"Deflate, separate planes", {"-co", "COMPRESS=DEFLATE", "-co", "INTERLEAVE=BAND"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const GeoTiffDesc src = source(3);
        kit::writeGeoTiff(dir.file("src.tif"), src);
        const auto made = kit::gdalTranslate(c.options, dir.file("src.tif"), dir.file("ycc.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        storeAsYCbCr(dir.file("ycc.tif"));
        const std::string gdalRgb = kit::gdalRawNorthUp(dir.file("ycc.tif"), dir.file("gdal.bin"));
        ASSERT_EQ(gdalRgb.size(), kit::pixelsOf(src).size());
        ASSERT_FALSE(gdalRgb == kit::bandSequentialOf(src)) << "GDAL converts the stored samples";

        writeFile(dir.file("out.raw"), "earlier raw");
        writeFile(dir.file("out.raw.met"), "earlier sidecar");
        const std::vector<std::string> before = dir.entries();
        for (bool toBSQ : {false, true}) {
            const Conversion r = convert(dir.file("ycc.tif"), dir.file("out.raw"), toBSQ);
            EXPECT_EQ(r.outcome.code, RD_COLOUR);
            EXPECT_EQ(r.outcome.reason, reason);
        }
        EXPECT_EQ(dir.entries(), before);
        EXPECT_TRUE(readFile(dir.file("out.raw")) == "earlier raw");
        EXPECT_TRUE(readFile(dir.file("out.raw.met")) == "earlier sidecar");

        // The way out the reason names.
        const auto converted = kit::gdalTranslate({"-co", "PHOTOMETRIC=RGB"}, dir.file("ycc.tif"), dir.file("rgb.tif"));
        ASSERT_EQ(converted.status, 0) << converted.err;
        const auto r = runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", dir.file("rgb.tif"), dir.file("rgb.raw")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readFile(dir.file("rgb.raw")) == gdalRgb);
    }
}

// CMYK and CIELab samples are delivered as stored: what GDAL reads from them raw (GDAL's
// default reading converts them to RGBA).
TEST(RastdumpColour, CmykAndCielabAreDeliveredAsStored)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* label;
        uint16_t samples;
        std::vector<std::string> options;
    } cases[] = {
        {"CMYK", 4, {"-co", "PHOTOMETRIC=CMYK"}},
        {"CMYK, LZW, separate planes", 4, {"-co", "PHOTOMETRIC=CMYK", "-co", "COMPRESS=LZW", "-co", "INTERLEAVE=BAND"}},
        {"CIELab", 3, {"-co", "PHOTOMETRIC=CIELAB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const GeoTiffDesc src = source(c.samples);
        kit::writeGeoTiff(dir.file("src.tif"), src);
        const auto made = kit::gdalTranslate(c.options, dir.file("src.tif"), dir.file("in.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        const auto r = runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", dir.file("in.tif"), dir.file("out.raw")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string raw = readFile(dir.file("out.raw"));
        EXPECT_TRUE(raw == kit::bandSequentialOf(src));
        EXPECT_TRUE(raw == kit::gdalRawNorthUp("GTIFF_RAW:" + dir.file("in.tif"), dir.file("gdal.bin")));
    }
}

// A strip or tile whose byte count is cut to half: libjpeg only warns and fills the rest with
// grey, the other codecs fail. Either way the file is refused as damaged, in one line, and
// nothing is left behind.
TEST(RastdumpDamage, BlocksCutShortAreRefused)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const std::string jpegEnd = " cannot be decoded whole (JPEGLib: Premature end of JPEG file)";
    const struct {
        const char* label;
        uint16_t samples;
        std::vector<std::string> options;   // one strip or tile over the whole image
        uint16_t byteCounts;
        std::string reason;
        bool onlyLine;   // no line from libtiff besides the reason
    } cases[] = {
        {"JPEG YCbCr strip", 3, {"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR", "-co", "BLOCKYSIZE=48"},
         TIFFTAG_STRIPBYTECOUNTS, "strip 0" + jpegEnd, true},
        {"JPEG grey tile", 1,
         {"-co", "COMPRESS=JPEG", "-co", "TILED=YES", "-co", "BLOCKXSIZE=64", "-co", "BLOCKYSIZE=48"},
         TIFFTAG_TILEBYTECOUNTS, "tile 0" + jpegEnd, true},
        {"LZW strip", 3, {"-co", "COMPRESS=LZW", "-co", "BLOCKYSIZE=48"}, TIFFTAG_STRIPBYTECOUNTS,
         "rows 0 to 47 cannot be read or decoded", false},
        {"Deflate tile", 1,
         {"-co", "COMPRESS=DEFLATE", "-co", "TILED=YES", "-co", "BLOCKXSIZE=64", "-co", "BLOCKYSIZE=48"},
         TIFFTAG_TILEBYTECOUNTS, "rows 0 to 47 cannot be read or decoded", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("src.tif"), source(c.samples));
        const auto made = kit::gdalTranslate(c.options, dir.file("src.tif"), dir.file("whole.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(rastdump(dir.file("whole.tif"), dir.file("whole.raw"), true), RD_OK) << "the file as GDAL wrote it";
        const uint64_t bytes = firstBlockBytes(dir.file("whole.tif"));
        ASSERT_GT(bytes, 100u);
        const std::string cut = dir.file("cut.tif");
        writeFile(cut, kit::patchTagValue(readFile(dir.file("whole.tif")), c.byteCounts, uint32_t(bytes / 2)));
        ASSERT_EQ(firstBlockBytes(cut), bytes / 2);

        writeFile(dir.file("out.raw"), "earlier raw");
        writeFile(dir.file("out.raw.met"), "earlier sidecar");
        const std::vector<std::string> before = dir.entries();
        for (bool toBSQ : {false, true}) {
            const Conversion r = convert(cut, dir.file("out.raw"), toBSQ);
            EXPECT_EQ(r.outcome.code, RD_READ_FAILED);
            EXPECT_EQ(r.outcome.reason, c.reason);
        }
        const auto r = runProgram(RASTDUMP_PATH, {"rastdump", cut, dir.file("out.raw")});
        EXPECT_EQ(r.status, 255);
        const std::vector<std::string> err = lines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), "rastdump: " + cut + ": refused [12 read]: " + c.reason);
        if (c.onlyLine) {
            EXPECT_EQ(err.size(), 1u) << r.err;
        }
        for (const auto& line : err)
            EXPECT_EQ(line.rfind("rastdump: " + cut + ": ", 0), 0u) << "libtiff's lines name the file too";
        EXPECT_EQ(dir.entries(), before) << "no output, no temporary";
        EXPECT_TRUE(readFile(dir.file("out.raw")) == "earlier raw");
        EXPECT_TRUE(readFile(dir.file("out.raw.met")) == "earlier sidecar");
    }
}

// A warning while the directory is read (a tag libtiff does not know, here GDAL's RPC tag) is
// no damage: the JPEG-compressed pixels after it are converted as GDAL reads them.
TEST(RastdumpDamage, WarningsAboutTheDirectoryAreNoDamage)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("src.tif"), source(3));
    std::string vrt = "<VRTDataset rasterXSize=\"64\" rasterYSize=\"48\">\n"
                      "  <SRS>EPSG:4326</SRS>\n"
                      "  <GeoTransform>10, 0.25, 0, 50, 0, -0.25</GeoTransform>\n"
                      "  <Metadata domain=\"RPC\">\n";
    const char* rpc[][2] = {
        {"LINE_OFF", "24"}, {"SAMP_OFF", "32"}, {"LAT_OFF", "44"}, {"LONG_OFF", "18"}, {"HEIGHT_OFF", "0"},
        {"LINE_SCALE", "24"}, {"SAMP_SCALE", "32"}, {"LAT_SCALE", "6"}, {"LONG_SCALE", "8"}, {"HEIGHT_SCALE", "100"},
        {"LINE_NUM_COEFF", "0 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"LINE_DEN_COEFF", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"SAMP_NUM_COEFF", "0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"SAMP_DEN_COEFF", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
    };
    for (const auto& kv : rpc)
        vrt += std::string("    <MDI key=\"") + kv[0] + "\">" + kv[1] + "</MDI>\n";
    vrt += "  </Metadata>\n";
    for (int b = 1; b <= 3; ++b)
        vrt += "  <VRTRasterBand dataType=\"Byte\" band=\"" + std::to_string(b) +
               "\"><SimpleSource><SourceFilename relativeToVRT=\"1\">src.tif</SourceFilename><SourceBand>" +
               std::to_string(b) + "</SourceBand></SimpleSource></VRTRasterBand>\n";
    writeFile(dir.file("rpc.vrt"), vrt + "</VRTDataset>\n");
    const auto made =
        kit::gdalTranslate({"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR"}, dir.file("rpc.vrt"), dir.file("in.tif"));
    ASSERT_EQ(made.status, 0) << made.err;

    const auto r = runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", dir.file("in.tif"), dir.file("out.raw")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("out.raw")) == kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("gdal.bin")));
    // libtiff's warning stays, as a line about the file.
    EXPECT_NE(r.err.find("50844"), std::string::npos) << r.err;
    for (const auto& line : lines(r.err))
        EXPECT_EQ(line.rfind("rastdump: " + dir.file("in.tif") + ": ", 0), 0u) << line;
}

// An internal mask is a directory of its own that the grid cannot hold: the run succeeds with
// a note, never silently, and reading for it leaves the image's transfer as it was (JPEG
// YCbCr still delivered as GDAL's RGB).
TEST(RastdumpMasks, InternalMaskIsNoted)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const std::string note = "the file's transparency mask is not carried: a grid holds a fill value, not a mask, "
                             "so the masked pixels read as valid in the grid";
    const std::vector<std::string> rgbMask = {"-b", "1", "-b", "2", "-b", "3", "-mask", "4"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* label;
        std::vector<std::string> options;
        bool masked;
    } cases[] = {
        {"JPEG YCbCr with an internal mask",
         with({"--config", "GDAL_TIFF_INTERNAL_MASK", "YES", "-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR"},
              rgbMask),
         true},
        {"cloud-optimised, Deflate, with overviews and masks",
         with({"-of", "COG", "-co", "OVERVIEW_COUNT=2", "-co", "COMPRESS=DEFLATE"}, rgbMask), true},
        {"cloud-optimised with overviews, no mask",
         {"-of", "COG", "-co", "OVERVIEW_COUNT=2", "-b", "1", "-b", "2", "-b", "3"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        GeoTiffDesc src = source(4);
        src.pixels = kit::pixelsOf(src);
        for (size_t px = 0; px < src.pixels.size() / 4; ++px)   // the left half masked
            src.pixels[px * 4 + 3] = px % 64 < 32 ? '\0' : '\xff';
        kit::writeGeoTiff(dir.file("src.tif"), src);
        const auto made = kit::gdalTranslate(c.options, dir.file("src.tif"), dir.file("in.tif"));
        ASSERT_EQ(made.status, 0) << made.err;

        const auto r = runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", dir.file("in.tif"), dir.file("out.raw")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.masked ? "rastdump: " + dir.file("in.tif") + ": " + note + "\n" : "");
        EXPECT_TRUE(readFile(dir.file("out.raw")) == kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("gdal.bin")));
    }
}
