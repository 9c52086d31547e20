#include "rastdump_test_util.h"

#include <gtest/gtest.h>

#include <tiffio.h>

using namespace rdtest;
using testsupport::pixelsOf;
using testsupport::toBandSequential;

// Every band count and sample size through the split into bands, against a plain reference.
TEST(RastdumpBlocks, BandSplitForEveryBandCountAndSampleSize)
{
    for (uint16_t bits : {8, 16, 32, 64}) {
        for (uint16_t samples : {2, 3, 4, 5, 7}) {
            GeoTiffSpec s;
            s.width = 33;
            s.height = 9;
            s.samples = samples;
            s.bits = bits;
            s.rowsPerStrip = 4;
            ScopedTempDir dir;
            Outcome o = convert(dir, s, true);
            ASSERT_EQ(o.rc, RD_OK) << bits << " bits, " << samples << " bands";
            EXPECT_TRUE(o.raw == toBandSequential(pixelsOf(s), s.width, s.height, samples, bits / 8))
                << bits << " bits, " << samples << " bands";
        }
    }
}

// A compressed strip too large to hold whole is decoded a scanline at a time, in both orders.
TEST(RastdumpBlocks, StripLargerThanTheDecodingLimit)
{
    GeoTiffSpec s;
    s.width = 2600;
    s.height = 2200;
    s.samples = 3;
    s.rowsPerStrip = s.height;   // 17 MB in one strip
    s.compression = COMPRESSION_LZW;
    const std::string bip = pixelsOf(s);
    for (bool toBSQ : {false, true}) {
        ScopedTempDir dir;
        Outcome o = convert(dir, s, toBSQ);
        ASSERT_EQ(o.rc, RD_OK) << toBSQ;
        EXPECT_TRUE(o.raw == (toBSQ ? toBandSequential(bip, s.width, s.height, 3, 1) : bip)) << toBSQ;
    }
}
