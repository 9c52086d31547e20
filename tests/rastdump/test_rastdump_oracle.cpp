#include "gdal.h"
#include "layouts.h"
#include "rastdump_test_util.h"
#include "rasters.h"

#include <gtest/gtest.h>

using namespace rdtest;
using kit::readFile;

// GDAL reads the TIFF independently of our code: every layout of the catalogue, in both
// orders, gives the bytes GDAL exports without a header (turned north up where GDAL reads
// the raster stored otherwise).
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
        const GeoTiffDesc& d = layout.desc;
        const std::string bsq = kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("gdal-bsq.bin"));
        ASSERT_FALSE(bsq.empty());
        EXPECT_TRUE(readFile(dir.file("bsq.raw")) == bsq);
        const std::string stored = readFile(dir.file("stored.raw"));
        if (d.planar == 2 || d.samples == 1)
            EXPECT_TRUE(stored == bsq);
        else
            EXPECT_TRUE(kit::toBandSequential(stored, d.width, d.height, d.samples, 2, d.bits / 8) == bsq);
    }
}
