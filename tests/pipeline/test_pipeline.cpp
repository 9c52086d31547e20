// The whole pipeline as a user runs it: GeoTIFF -> rastdump -> gridload -> HDF-EOS file,
// and the result read by GDAL, a reader we did not write, compared with the GeoTIFF.
#include "files.h"
#include "gdal.h"
#include "grid_codes.h"
#include "layout_param.h"
#include "metadata.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include <cmath>
#include <cstring>
#include <set>

using kit::GeoTiffDesc;
using kit::jsonNumbers;
using kit::readFile;
using kit::runProgram;
using kit::ScopedTempDir;

namespace {

// What GDAL's description of the grid's coordinate system must hold for a layout.
std::string projectionText(const GeoTiffDesc& d)
{
    if (d.georef != GeoTiffDesc::Projected)
        return "GEOGCRS[";
    const int zone = d.pcs % 100;
    return "UTM zone " + std::to_string(zone) + (d.pcs < 32700 ? "N" : "S");
}

const char* gdalType(const GeoTiffDesc& d)
{
    if (d.sampleFormat == 3)
        return kit::sampleBytes(d) == 4 ? "Float32" : "Float64";
    const bool sign = d.sampleFormat == 2;
    switch (kit::sampleBytes(d) * 8) {
    case 8: return "Byte";   // GDAL 3.6 shows signed bytes as Byte, flagged SIGNEDBYTE
    case 16: return sign ? "Int16" : "UInt16";
    default: return sign ? "Int32" : "UInt32";
    }
}

// How the TIFF packs its strips and tiles is rastdump's alone (the oracle test compares it with
// GDAL for every layout); here the first layout of each kind of grid stands for its kind.
std::vector<kit::RasterLayout> oneLayoutPerKindOfGrid()
{
    std::vector<kit::RasterLayout> out;
    std::set<std::string> kinds;
    for (const auto& layout : kit::rasterLayouts()) {
        const GeoTiffDesc& d = layout.desc;
        if (d.bits == 64 && d.sampleFormat != 3)
            continue;   // HDF-EOS2 fields hold no 64-bit integers
        const std::string kind = std::to_string(d.bits) + "/" + std::to_string(d.sampleFormat) + "/" +
                                 std::to_string(d.samples) + "/" + std::to_string(d.planar) + "/" +
                                 std::to_string(d.pcs) + "/" + std::to_string(d.southUp) + "/" +
                                 std::to_string(d.eastToWest) + "/" + std::to_string(d.useMatrix);
        if (kinds.insert(kind).second)
            out.push_back(layout);
    }
    return out;
}

} // namespace

class Pipeline : public testing::TestWithParam<kit::RasterLayout> {};

// Every kind of grid of the catalogue that an HDF-EOS2 field can hold, in each order that gives
// a different raw file.
TEST_P(Pipeline, GdalReadsTheGridAsTheGeoTiff)
{
    const std::string gdalinfo = kit::gdalProgram("gdalinfo");
    if (gdalinfo.empty())
        GTEST_SKIP() << "gdalinfo / gdal_translate not installed (Debian package gdal-bin)";

    const kit::RasterLayout& layout = GetParam();
    const GeoTiffDesc& d = layout.desc;
    const bool ordersDiffer = d.samples > 1 && d.planar != 2;
    for (bool toBSQ : {false, true}) {
        if (toBSQ && !ordersDiffer)
            continue;
        SCOPED_TRACE(toBSQ ? "band-sequential" : "as stored");
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("scene.tif"), d);

        std::vector<std::string> args = {"rastdump"};
        if (toBSQ)
            args.push_back("--convert-to-BSQ");
        args.insert(args.end(), {dir.file("scene.tif"), dir.file("scene.raw")});
        auto dump = runProgram(RASTDUMP_PATH, args);
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_EQ(dump.out, "");

        const Metadata meta(dir.file("scene.raw"));
        const size_t bytes = size_t(d.width) * d.height * d.samples * kit::sampleBytes(d);
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("scene.raw"), dir.file("scene.hdf")});
        ASSERT_EQ(load.status, 0) << load.out << load.err;
        EXPECT_EQ(load.out, "buffer size : " + std::to_string(bytes) + "\n");

        const std::string subdataset = kit::gridSubdataset(dir.file("scene.hdf"), "scene");
        auto info = runProgram(gdalinfo, {"gdalinfo", "-json", subdataset});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(jsonNumbers(info.out, "size"), (std::vector<double>{double(d.width), double(d.height)}));
        size_t bands = 0, typed = 0;
        for (size_t at = info.out.find("\"band\":"); at != std::string::npos;
             at = info.out.find("\"band\":", at + 1))
            ++bands;
        const std::string typeKey = std::string("\"type\":\"") + gdalType(d) + "\"";
        for (size_t at = info.out.find(typeKey); at != std::string::npos; at = info.out.find(typeKey, at + 1))
            ++typed;
        EXPECT_EQ(bands, d.samples);
        EXPECT_EQ(typed, d.samples);
        EXPECT_NE(info.out.find(projectionText(d)), std::string::npos) << info.out;
        // GDAL takes the spheroid from the grid for projected grids only.
        if (meta.projCode == gctp::UTM) {
            EXPECT_NE(info.out.find("ELLIPSOID[\\\"WGS 84\\\""), std::string::npos) << info.out;
        }

        // The origin GDAL reports is the sidecar's (left, up): the GeoTIFF's first pixel.
        // Degrees travel packed as degrees-minutes-seconds, so they come back to within
        // rounding; the sidecar itself carries every real as the fewest significant digits
        // that read back as the same double.
        const std::vector<double> gt = jsonNumbers(info.out, "geoTransform");
        ASSERT_EQ(gt.size(), 6u);
        const double x0 = d.useMatrix ? d.matrix[3] : d.tiepoint[3];
        const double y0 = d.useMatrix ? d.matrix[7] : d.tiepoint[4];
        EXPECT_NEAR(gt[0], meta.bbox.values.left, 1e-9 * std::fabs(x0) + 1e-9);
        EXPECT_NEAR(gt[3], meta.bbox.values.up, 1e-9 * std::fabs(y0) + 1e-9);
        EXPECT_NEAR(gt[0], x0, 5e-6 * std::fabs(x0));
        EXPECT_NEAR(gt[3], y0, 5e-6 * std::fabs(y0));
        // GDAL takes the corners, the positions of the first and the last pixel, for the
        // raster's outer edges: its pixel size is the GeoTIFF's times (n - 1) / n. Packed
        // degrees hold a corner to 0.01 arc seconds.
        const double stepX = d.useMatrix ? d.matrix[0] : d.scale[0];
        const double stepY = d.useMatrix ? -d.matrix[5] : d.scale[1];
        const double packed = meta.projCode == gctp::GEO ? 2 * 0.01 / 3600 : 0;
        EXPECT_NEAR(gt[1], stepX * (d.width - 1) / d.width, packed / d.width + 1e-9 * stepX);
        EXPECT_NEAR(gt[5], -stepY * (d.height - 1) / d.height, packed / d.height + 1e-9 * stepY);
        // It also ignores the sphere code of a geographic grid, and names Clarke 1866.
        if (meta.projCode == gctp::GEO) {
            EXPECT_NE(info.out.find("Clarke 1866"), std::string::npos) << info.out;
        }

        // Pixels: GDAL's reading of the grid against GDAL's reading of the GeoTIFF.
        const std::string gridPixels = kit::gdalRaw(subdataset, "BSQ", dir.file("grid.img"));
        EXPECT_EQ(gridPixels.size(), bytes);
        EXPECT_TRUE(gridPixels == kit::gdalRawNorthUp(dir.file("scene.tif"), dir.file("tiff.img")))
            << "pixels differ";
        if (!layout.lossy) {
            EXPECT_TRUE(gridPixels == kit::bandSequentialOf(d));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Pipeline, testing::ValuesIn(oneLayoutPerKindOfGrid()),
                         kit::layoutTestName);

// A GeoTIFF's nodata reaches the grid as its fill value, which GDAL reads as the band's NoData;
// one the samples cannot hold is left out on the way.
TEST(Pipeline, NodataReachesTheGrid)
{
    const std::string gdalinfo = kit::gdalProgram("gdalinfo");
    if (gdalinfo.empty())
        GTEST_SKIP() << "gdalinfo not installed (Debian package gdal-bin)";
    const struct {
        const char* label;
        uint16_t bits, format;
        std::string nodata;
        std::string shown;   // GDAL's noDataValue in its JSON, "" for none
    } cases[] = {
        {"int16", 16, 2, "-9999", "\"noDataValue\":-9999.0"},
        {"float32 NaN", 32, 3, "nan", "\"noDataValue\":\"NaN\""},
        {"float32 lowest as ESRI spells it", 32, 3, "-3.40282346639e+038", "\"noDataValue\":-3.402823466e+38"},
        {"uint8 that cannot hold -9999", 8, 1, "-9999", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        GeoTiffDesc d;
        d.width = 9, d.height = 5, d.bits = c.bits, d.sampleFormat = c.format, d.nodata = c.nodata;
        kit::writeGeoTiff(dir.file("scene.tif"), d);
        auto dump = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("scene.tif"), dir.file("scene.raw")});
        ASSERT_EQ(dump.status, 0) << dump.err;
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("scene.raw"), dir.file("scene.hdf")});
        ASSERT_EQ(load.status, 0) << load.out;
        auto info = runProgram(gdalinfo, {"gdalinfo", "-json", kit::gridSubdataset(dir.file("scene.hdf"), "scene")});
        ASSERT_EQ(info.status, 0) << info.err;
        std::string compact;
        for (char ch : info.out)
            if (ch != ' ' && ch != '\n')
                compact += ch;
        if (c.shown.empty())
            EXPECT_EQ(compact.find("\"noDataValue\""), std::string::npos) << info.out;
        else
            EXPECT_NE(compact.find(c.shown), std::string::npos) << info.out;
    }
}

// A single row or column converted with its outer edges: HDF-EOS2's own lookup finds the centre
// of every pixel in its row and column, reads the GeoTIFF's value there, and finds nothing half
// a pixel beyond the row's or column's edge.
TEST(Pipeline, OneRowOrColumnIsPlacedByHdfEos)
{
    const struct {
        const char* label;
        uint32_t width, height;
    } cases[] = {{"one row", 37, 1}, {"one column", 1, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        GeoTiffDesc d;
        d.width = c.width, d.height = c.height;   // pixels of 0.5 x 0.25 degrees from (10, 50)
        kit::writeGeoTiff(dir.file("line.tif"), d);
        auto dump = runProgram(RASTDUMP_PATH, {"rastdump", "--outer-corners", dir.file("line.tif"), dir.file("line.raw")});
        ASSERT_EQ(dump.status, 0) << dump.err;
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("line.raw"), dir.file("line.hdf")});
        ASSERT_EQ(load.status, 0) << load.out;

        std::vector<double> lon, lat;
        std::vector<int32> wantRow, wantCol;
        for (uint32_t row = 0; row < d.height; ++row)
            for (uint32_t col = 0; col < d.width; ++col) {
                lon.push_back(10 + 0.5 * (col + 0.5)), lat.push_back(50 - 0.25 * (row + 0.5));
                wantRow.push_back(int32(row)), wantCol.push_back(int32(col));
            }
        // Beyond the far edges of the row or column.
        lon.push_back(10 + 0.5 * (d.width + 0.5)), lat.push_back(50 - 0.125);
        lon.push_back(10.25), lat.push_back(50 - 0.25 * (d.height + 0.5));
        wantRow.insert(wantRow.end(), {-1, -1}), wantCol.insert(wantCol.end(), {-1, -1});

        const int32 n = static_cast<int32>(lon.size());
        std::vector<int32> row(n), col(n);
        std::vector<uint8_t> values(n);
        const int32 fid = GDopen(const_cast<char*>(dir.file("line.hdf").c_str()), DFACC_READ);
        ASSERT_NE(fid, -1);
        const int32 gid = GDattach(fid, const_cast<char*>("line"));
        ASSERT_NE(gid, -1);
        EXPECT_EQ(GDgetpixels(gid, n, lon.data(), lat.data(), row.data(), col.data()), 0);
        const int32 inside = n - 2;
        EXPECT_EQ(GDgetpixvalues(gid, inside, row.data(), col.data(), const_cast<char*>("line"), values.data()),
                  inside);
        GDdetach(gid);
        GDclose(fid);
        EXPECT_EQ(row, wantRow);
        EXPECT_EQ(col, wantCol);
        const std::string pixels = kit::pixelsOf(d);
        EXPECT_EQ(std::string(values.begin(), values.begin() + inside), pixels);
    }
}
