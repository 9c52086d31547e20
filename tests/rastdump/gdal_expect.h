#pragma once

// Expectations that hold a conversion to GDAL's reading of its input.
#include "gdal.h"
#include "rastdump_test_util.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace rdtest {

inline double metNumber(const std::vector<std::string>& met, const std::string& key)
{
    return std::stod(metValue(met, key));
}

/// The sidecar's box and CRS codes against GDAL's reading of the GeoTIFF, to a billionth of a
/// pixel.
inline void expectPlacedAsGdalReads(const std::string& tif, const std::vector<std::string>& met)
{
    const kit::GdalPlacement p = kit::gdalPlacement(tif);
    ASSERT_TRUE(p.valid) << "GDAL gives " << tif << " no geotransform";
    const kit::NorthUpBox want = kit::northUpBox(p);
    const double dx = 1e-9 * std::fabs(p.gt[1]) * p.degreesPerUnit, dy = 1e-9 * std::fabs(p.gt[5]) * p.degreesPerUnit;
    EXPECT_NEAR(metNumber(met, "left"), want.left, dx);
    EXPECT_NEAR(metNumber(met, "right"), want.right, dx);
    EXPECT_NEAR(metNumber(met, "up"), want.up, dy);
    EXPECT_NEAR(metNumber(met, "bottom"), want.bottom, dy);
    int projCode = 0, zoneCode = 0;
    kit::gctpCodesOf(p.proj4, projCode, zoneCode);
    EXPECT_EQ(metValue(met, "projCode"), std::to_string(projCode)) << p.proj4;
    EXPECT_EQ(metValue(met, "zoneCode"), std::to_string(zoneCode)) << p.proj4;
}

/// The pixels the fill value of the raw file `raw` (and its sidecar) marks are those GDAL's
/// nodata marks in `tif`, band by band.
inline void expectNodataAsGdalReads(const std::string& tif, const std::string& raw, const std::string& scratch)
{
    const Metadata m(raw);
    ASSERT_FALSE(m.gridName.empty()) << "no sidecar for " << raw;
    std::string bsq = kit::readFile(raw);
    if (m.band > 1 && m.dimOrder == 2)
        bsq = kit::toBandSequential(bsq, m.width, m.height, m.band, 2, m.byteSize());
    const std::string ours = kit::fillMask(bsq, m);
    const size_t pixels = size_t(m.width) * m.height;
    ASSERT_EQ(ours.size(), pixels * m.band);
    for (int band = 1; band <= m.band; ++band) {
        const std::string theirs = kit::gdalMaskNorthUp(tif, band, scratch);
        ASSERT_EQ(theirs.size(), pixels) << "GDAL's mask of band " << band;
        size_t differ = 0;
        for (size_t i = 0; i < pixels; ++i)
            differ += (ours[(band - 1) * pixels + i] == 0) != (theirs[i] == 0);
        EXPECT_EQ(differ, 0u) << "pixels of band " << band << " nodata to one reading only";
    }
}

} // namespace rdtest
