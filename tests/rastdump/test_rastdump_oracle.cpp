#include "rastdump_test_util.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>

using namespace rdtest;
using testsupport::readFile;
using testsupport::runProgram;

namespace {

bool haveGdal()
{
    return testsupport::fileExists("/usr/bin/gdal_translate");
}

// The same raster as GDAL writes it without a header, in the given interleave.
std::string gdalRaw(const ScopedTempDir& dir, const std::string& tif, const char* interleave)
{
    std::string out = dir.file(std::string("gdal-") + interleave + ".bin");
    auto r = runProgram("/usr/bin/gdal_translate",
                        {"gdal_translate", "-q", "-of", "ENVI", "-co",
                         std::string("INTERLEAVE=") + interleave, tif, out});
    if (r.status != 0)
        return "gdal_translate failed: " + r.err;
    return readFile(out);
}

} // namespace

// GDAL reads the TIFF independently of libtiff's scanline interface and of our code.
TEST(RastdumpOracle, RawBytesMatchGdal)
{
    if (!haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    static const struct {
        const char* name;
        uint16_t samples, bits, format, planar;
        bool tiled;
        uint16_t compression;
        bool bigEndian;
        uint16_t photometric = 0;
    } cases[] = {
        {"u8 rgb strips", 3, 8, 1, 1, false, COMPRESSION_NONE, false},
        {"u8 rgb tiled lzw", 3, 8, 1, 1, true, COMPRESSION_LZW, false},
        {"i16 big-endian", 1, 16, 2, 1, false, COMPRESSION_NONE, true},
        {"u16 2 bands deflate", 2, 16, 1, 1, false, COMPRESSION_ADOBE_DEFLATE, false},
        {"f32 separate tiled", 3, 32, 3, 2, true, COMPRESSION_NONE, false},
        {"f64 big-endian", 2, 64, 3, 1, false, COMPRESSION_NONE, true},
        // Decoded to RGB as every reader shows it, not as subsampled YCbCr.
        {"jpeg ycbcr strips", 3, 8, 1, 1, false, COMPRESSION_JPEG, false, PHOTOMETRIC_YCBCR},
        {"jpeg ycbcr tiled", 3, 8, 1, 1, true, COMPRESSION_JPEG, false, PHOTOMETRIC_YCBCR},
    };
    for (const auto& c : cases) {
        GeoTiffDesc s;
        s.width = 45;
        s.height = 38;
        s.samples = c.samples;
        s.bits = c.bits;
        s.sampleFormat = c.format;
        s.planar = c.planar;
        s.tiled = c.tiled;
        s.compression = c.compression;
        s.bigEndian = c.bigEndian;
        s.photometric = c.photometric;
        s.rowsPerStrip = 16;
        // Finite floats, so that no reader can have a reason to touch a NaN.
        if (c.format == 3) {
            s.pixels.resize(size_t(s.width) * s.height * s.samples * c.bits / 8);
            for (size_t i = 0; i < s.pixels.size() / (c.bits / 8); ++i) {
                if (c.bits == 32) {
                    float v = static_cast<float>(i) * 0.25f - 100.0f;
                    std::memcpy(&s.pixels[i * 4], &v, 4);
                } else {
                    double v = static_cast<double>(i) * -1.5e10 + 3.0;
                    std::memcpy(&s.pixels[i * 8], &v, 8);
                }
            }
        }
        ScopedTempDir dir;
        testsupport::writeGeoTiff(dir.file("in.tif"), s);
        ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("bip.raw"), false), RD_OK) << c.name;
        ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("bsq.raw"), true), RD_OK) << c.name;
        const std::string bsq = gdalRaw(dir, dir.file("in.tif"), "BSQ");
        EXPECT_TRUE(readFile(dir.file("bsq.raw")) == bsq) << c.name;
        if (c.planar == 1)
            EXPECT_TRUE(readFile(dir.file("bip.raw")) == gdalRaw(dir, dir.file("in.tif"), "BIP")) << c.name;
        else
            EXPECT_TRUE(readFile(dir.file("bip.raw")) == bsq) << c.name;
    }
}
