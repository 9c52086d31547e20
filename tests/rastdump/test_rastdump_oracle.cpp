#include "gdal.h"
#include "layouts.h"
#include "rastdump_test_util.h"

#include <gtest/gtest.h>

using namespace rdtest;
using kit::readFile;

// GDAL reads the TIFF independently of our code: every layout of the catalogue, in both
// orders, gives the bytes GDAL exports without a header.
TEST(RastdumpOracle, RawBytesMatchGdal)
{
    if (kit::gdalProgram("gdal_translate").empty())
        GTEST_SKIP() << "gdal-bin is not installed";
    for (const auto& layout : kit::rasterLayouts()) {
        if (layout.desc.bits == 64 && layout.desc.sampleFormat != 3)
            continue;   // GDAL's ENVI writer has no 64-bit integer type
        SCOPED_TRACE(layout.name);
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("in.tif"), layout.desc);
        ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("stored.raw"), false), RD_OK);
        ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("bsq.raw"), true), RD_OK);
        const std::string bsq = kit::gdalRaw(dir.file("in.tif"), "BSQ", dir.file("gdal-bsq.bin"));
        ASSERT_FALSE(bsq.empty());
        EXPECT_TRUE(readFile(dir.file("bsq.raw")) == bsq);
        const bool separate = layout.desc.planar == 2;
        EXPECT_TRUE(readFile(dir.file("stored.raw")) ==
                    (separate ? bsq : kit::gdalRaw(dir.file("in.tif"), "BIP", dir.file("gdal-bip.bin"))));
    }
}
