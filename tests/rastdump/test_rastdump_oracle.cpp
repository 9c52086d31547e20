#include "gdal.h"
#include "layout_param.h"
#include "rastdump_test_util.h"
#include "rasters.h"

#include <gtest/gtest.h>

using namespace rdtest;
using kit::readFile;

namespace {

// GDAL's ENVI writer has no 64-bit integer type: those layouts have no oracle here.
std::vector<kit::RasterLayout> layoutsGdalExports()
{
    std::vector<kit::RasterLayout> out;
    for (const auto& layout : kit::rasterLayouts())
        if (!(layout.desc.bits == 64 && layout.desc.sampleFormat != 3))
            out.push_back(layout);
    return out;
}

} // namespace

class RastdumpOracle : public testing::TestWithParam<kit::RasterLayout> {};

// GDAL reads the TIFF independently of our code: every layout of the catalogue, in both
// orders, gives the bytes GDAL exports without a header (turned north up where GDAL reads
// the raster stored otherwise).
TEST_P(RastdumpOracle, RawBytesMatchGdal)
{
    if (kit::gdalProgram("gdal_translate").empty())
        GTEST_SKIP() << "gdal-bin is not installed";
    const GeoTiffDesc& d = GetParam().desc;
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), d);
    ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("stored.raw"), false), RD_OK);
    ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("bsq.raw"), true), RD_OK);
    const std::string bsq = kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("gdal-bsq.bin"));
    ASSERT_FALSE(bsq.empty());
    EXPECT_TRUE(readFile(dir.file("bsq.raw")) == bsq);
    const std::string stored = readFile(dir.file("stored.raw"));
    if (d.planar == 2 || d.samples == 1)
        EXPECT_TRUE(stored == bsq);
    else
        EXPECT_TRUE(kit::toBandSequential(stored, d.width, d.height, d.samples, 2, kit::sampleBytes(d)) == bsq);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RastdumpOracle, testing::ValuesIn(layoutsGdalExports()),
                         kit::layoutTestName);
