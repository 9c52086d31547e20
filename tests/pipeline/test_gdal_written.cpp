// GeoTIFFs that GDAL writes, with the creation options people use, through both programs by
// both routes (a raw file, and a named pipe), and the grid read back by GDAL: every pixel and
// every corner where GDAL reads them in the GeoTIFF. Each raster is larger than one slab, so
// that gridload writes all but its first slab past HDF4.
#include "files.h"
#include "gdal.h"
#include "geotiff_fixture.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

using kit::BackgroundProgram;
using kit::runProgram;
using kit::ScopedTempDir;

TEST(GdalWritten, EveryNumberTypeByFileAndByPipeIsReadBackInPlace)
{
    ASSERT_TRUE(kit::haveGdal()) << "gdal-bin is not installed";
    ScopedTempDir src;
    kit::GeoTiffDesc d;
    d.width = 1100;
    d.height = 700;
    d.samples = 3;
    d.rowsPerStrip = 16;
    kit::writeGeoTiff(src.file("source.tif"), d);

    const std::vector<std::string> northUp = {"-a_srs", "EPSG:4326", "-a_ullr", "10", "50", "21", "43"};
    auto with = [&](std::vector<std::string> options, const std::vector<std::string>& georef) {
        options.insert(options.end(), georef.begin(), georef.end());
        return options;
    };
    const struct {
        const char* label;
        std::vector<std::string> options;
    } cases[] = {
        {"uint8 rgb in deflate tiles", with({"-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"}, northUp)},
        {"int16 LZW with predictor 2",
         with({"-ot", "Int16", "-b", "1", "-scale", "0", "255", "-500", "3000", "-co", "COMPRESS=LZW", "-co",
               "PREDICTOR=2"},
              northUp)},
        {"uint16 band-interleaved, rows stored south to north",
         with({"-ot", "UInt16", "-scale", "0", "255", "0", "65535", "-co", "INTERLEAVE=BAND"},
              {"-a_srs", "EPSG:4326", "-a_ullr", "10", "43", "21", "50"})},
        {"int32", with({"-ot", "Int32", "-b", "2", "-scale", "0", "255", "-2000000", "2000000"}, northUp)},
        {"uint32 PixelIsPoint",
         with({"-ot", "UInt32", "-b", "3", "-scale", "0", "255", "0", "4000000000", "-mo", "AREA_OR_POINT=Point"},
              northUp)},
        {"float32 deflate with predictor 3 and nodata",
         with({"-ot", "Float32", "-b", "1", "-scale", "0", "255", "-10", "10", "-a_nodata", "-9999", "-co",
               "COMPRESS=DEFLATE", "-co", "PREDICTOR=3"},
              northUp)},
        {"float64 two bands in strips", with({"-ot", "Float64", "-b", "1", "-b", "2", "-scale", "0", "255", "-1e6", "1e6"},
                                             northUp)},
        // Samples of other depths, which GDAL widens: a mask, packed colours, sensor data, half floats.
        {"1-bit mask in deflate tiles",
         with({"-b", "1", "-scale", "0", "255", "0", "1", "-co", "NBITS=1", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"},
              northUp)},
        {"4-bit rgb LZW", with({"-scale", "0", "255", "0", "15", "-co", "NBITS=4", "-co", "COMPRESS=LZW"}, northUp)},
        {"12-bit uint16 band-interleaved, rows stored south to north",
         with({"-ot", "UInt16", "-scale", "0", "255", "0", "4095", "-co", "NBITS=12", "-co", "INTERLEAVE=BAND"},
              {"-a_srs", "EPSG:4326", "-a_ullr", "10", "43", "21", "50"})},
        {"16-bit floats, deflate with predictor 3",
         with({"-ot", "Float32", "-b", "1", "-scale", "0", "255", "-10", "10", "-co", "NBITS=16", "-co",
               "COMPRESS=DEFLATE", "-co", "PREDICTOR=3"},
              northUp)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir byFile, byPipe;
        const std::string tif = byFile.file("scene.tif");
        const auto made = kit::gdalTranslate(c.options, src.file("source.tif"), tif);
        ASSERT_EQ(made.status, 0) << made.err;

        ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", tif, byFile.file("scene.raw")}).status, 0);
        ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", byFile.file("scene.raw"), byFile.file("scene.hdf")}).status, 0);
        ASSERT_EQ(::mkfifo(byPipe.file("scene.raw").c_str(), 0600), 0);
        BackgroundProgram reader(GRIDLOAD_PATH, {"gridload", byPipe.file("scene.raw"), byPipe.file("scene.hdf")});
        EXPECT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", tif, byPipe.file("scene.raw")}).status, 0);
        ASSERT_EQ(reader.exitStatusWithin(60), 0);
        EXPECT_TRUE(kit::readFile(byPipe.file("scene.hdf")) == kit::readFile(byFile.file("scene.hdf")))
            << "the pipe's grid differs from the raw file's";

        // Pixels: GDAL's reading of the grid against its reading of the GeoTIFF, north up.
        const std::string grid = kit::gridSubdataset(byPipe.file("scene.hdf"), "scene");
        const std::string pixels = kit::gdalRaw(grid, "BSQ", byPipe.file("grid.img"));
        EXPECT_FALSE(pixels.empty());
        EXPECT_TRUE(pixels == kit::gdalRawNorthUp(tif, byFile.file("tiff.img"))) << "pixels differ";

        // Corners: GDAL takes the grid's first and last pixel positions for its outer edges;
        // they must be the GeoTIFF's first and last pixels' corners as GDAL reads it, to the
        // 0.01 arc seconds packed degrees hold.
        const kit::GdalPlacement p = kit::gdalPlacement(grid);
        ASSERT_TRUE(p.valid);
        ASSERT_EQ(p.width, d.width);
        ASSERT_EQ(p.height, d.height);
        const kit::NorthUpBox want = kit::northUpBox(kit::gdalPlacement(tif));
        const double packed = 0.01 / 3600;
        EXPECT_NEAR(p.gt[0], want.left, packed);
        EXPECT_NEAR(p.gt[3], want.up, packed);
        EXPECT_NEAR(p.gt[0] + p.width * p.gt[1], want.right, packed);
        EXPECT_NEAR(p.gt[3] + p.height * p.gt[5], want.bottom, packed);
    }
}
