// A raster of 5 GB, more than twice what a grid file holds, split into a set of DEFLATE-compressed
// grids and served by MapServer as one coverage through the README's "Serving it" recipe: a part
// of it across the parts' edges and that part reprojected to EPSG:4326 are served as the same map
// serves the raw file itself, read by GDAL through a VRT this test writes from the raster's
// definition. (The whole coverage, scaled down, would make GDAL inflate every tile of the 5 GB
// once per request; the small sets of test_wcs.cpp are served whole.) Slow: the set is made of
// 5 GB of samples.
#include "doc_blocks.h"
#include "files.h"
#include "gdal.h"
#include "grid_codes.h"
#include "metadata.h"
#include "programs.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using kit::runProgram;
using kit::ScopedTempDir;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(ServedLarge, SplitSetOfFiveGigabytesServedAsOneCoverage)
{
    if (!kit::haveGdal() || kit::findOnPath("mapserv").empty())
        GTEST_SKIP() << "gdal-bin or cgi-mapserver (mapserv) is not installed";
    const int side = 50000;   // 16-bit samples: 5 GB
    const std::int64_t row = std::int64_t(side) * 2, bytes = row * side;
    ScopedTempDir dir;
    struct statvfs fs;
    ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
    if (std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize) < (std::int64_t(2) << 30))
        GTEST_SKIP() << "less than 2 GiB free in " << dir.path() << "; the set of 5 GB was not made";
    ::mkdir(dir.file("work").c_str(), 0755);
    ::mkdir(dir.file("out").c_str(), 0755);

    // UTM 33N, 10 m pixels; sparse but for bands of three patterned rows every 997 rows.
    const std::string raw = dir.file("work/big.raw");
    Metadata m = kit::sampleMeta("big", side, side, 1, 0, numtype::UINT16);
    m.projCode = gctp::UTM;
    m.zoneCode = 33;
    m.sphereCode = gctp::SPHERE_WGS_84;
    m.bbox.values = BBox{500000, 5000000, 500000 + 10.0 * (side - 1), 5000000 - 10.0 * (side - 1)};
    m.hasCrs = true;
    m.crs = "EPSG:32633";
    ASSERT_TRUE(Metadata(m).write(raw + ".met"));
    {
        const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        bool written = ::ftruncate(fd, bytes) == 0;
        std::uint32_t seed = 70;
        for (std::int64_t at = 0; written && at + 3 <= side; at += 997) {
            const std::string band = kit::patternBytes(size_t(row) * 3, seed++);
            written = ::pwrite(fd, band.data(), band.size(), at * row) == ssize_t(band.size());
        }
        ASSERT_EQ(::close(fd), 0);
        ASSERT_TRUE(written);
    }
    struct stat st;
    ASSERT_EQ(::stat(raw.c_str(), &st), 0);
    if (std::int64_t(st.st_blocks) * 512 > (256 << 20))
        GTEST_SKIP() << "the file system of " << dir.path() << " keeps no sparse files; the set of 5 GB was not made";

    const auto load = runProgram(GRIDLOAD_PATH, {"gridload", "--deflate", "--split", raw, dir.file("out/big.hdf")});
    ASSERT_EQ(load.status, 0) << load.out << load.err;

    // The recipe, run as it stands in the README.
    std::string commands, map, config;
    for (const std::string& block : docs::sectionBlocks(std::string(SOURCE_DIR) + "/README.md", "Serving it")) {
        if (block.rfind("MAP\n", 0) == 0)
            map = block;
        else if (block.rfind("CONFIG\n", 0) == 0)
            config = block;
        else if (block.find("--layer") != std::string::npos)
            commands = block;
    }
    ASSERT_FALSE(commands.empty() || map.empty() || config.empty()) << "README.md's Serving it has changed";
    const auto made = runProgram("/bin/bash", {"bash", "-c", "cd \"$1\" && PATH=\"$2:$PATH\" && eval \"$3\"", "bash",
                                               dir.path(), std::string(GRIDINFO_PATH).substr(0, std::string(GRIDINFO_PATH).rfind('/')),
                                               commands});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string layer = kit::readFile(dir.file("out/big.layer"));
    ASSERT_NE(layer.find("LAYER\n  NAME \"big\""), std::string::npos) << layer;

    // The raw file as GDAL reads it, placed by the raster's definition (the box holds the
    // positions of the first and last pixels' upper-left corners: 500000, 5000000, 10 m
    // apart), served by the same layer otherwise.
    kit::writeFile(dir.file("work/raw.vrt"),
                   "<VRTDataset rasterXSize=\"50000\" rasterYSize=\"50000\">\n  <SRS>EPSG:32633</SRS>\n"
                   "  <GeoTransform>500000, 10, 0, 5000000, 0, -10</GeoTransform>\n"
                   "  <VRTRasterBand dataType=\"UInt16\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
                   "    <SourceFilename relativeToVRT=\"1\">big.raw</SourceFilename>\n"
                   "    <ImageOffset>0</ImageOffset><PixelOffset>2</PixelOffset><LineOffset>100000</LineOffset>\n"
                   "    <ByteOrder>LSB</ByteOrder>\n  </VRTRasterBand>\n</VRTDataset>\n");
    std::string reference = layer.substr(layer.find("LAYER\n"));
    reference = replaceAll(reference, "\"big\"", "\"big_raw\"");
    const size_t data = reference.find("  DATA ");
    reference.replace(data, reference.find('\n', data) - data, "  DATA \"" + dir.file("work/raw.vrt") + "\"");
    kit::writeFile(dir.file("layers.map"), kit::readFile(dir.file("layers.map")) + reference);
    kit::writeFile(dir.file("wcs.map"), map);
    kit::writeFile(dir.file("mapserver.conf"), replaceAll(config, "/srv/grids/", dir.path() + "/"));

    const auto coverage = [&](const std::string& id, const std::string& extra, const std::string& name) {
        const auto r = runProgram("/usr/bin/env",
                                  {"env", "MAPSERVER_CONFIG_FILE=" + dir.file("mapserver.conf"), "REQUEST_METHOD=GET",
                                   "QUERY_STRING=map=GRIDS&SERVICE=WCS&VERSION=2.0.1&REQUEST=GetCoverage&COVERAGEID=" +
                                       id + "&FORMAT=GEOTIFF_FLOAT32" + extra,
                                   kit::findOnPath("mapserv")});
        const size_t end = r.out.find("\r\n\r\n");
        const std::string path = dir.file(name + ".tif");
        kit::writeFile(path, end == std::string::npos ? r.out : r.out.substr(end + 4));
        return path;
    };
    // The part: from 24000.3 to 25999.7 columns in and from 16000.3 to 17999.7 rows in, across
    // the edge of the first two parts (17000 rows each).
    const auto x = [](double c) { return std::to_string(500000 + 10 * c); };
    const auto y = [](double r) { return std::to_string(5000000 - 10 * r); };
    const std::string part = "&SUBSET=x(" + x(24000.3) + "," + x(25999.7) + ")&SUBSET=y(" + y(17999.7) + "," +
                             y(16000.3) + ")";
    const struct {
        const char* label;
        std::string extra;
    } requests[] = {
        {"part", part},
        {"part in EPSG:4326", part + "&OUTPUTCRS=http://www.opengis.net/def/crs/EPSG/0/4326"},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.label);
        const std::string served = coverage("big", r.extra, "served"), expected = coverage("big_raw", r.extra, "expected");
        const std::string a = kit::gdalRaw(served, "BSQ", dir.file("served.img"));
        const std::string b = kit::gdalRaw(expected, "BSQ", dir.file("expected.img"));
        ASSERT_FALSE(b.empty()) << kit::readFile(expected).substr(0, 1500);
        EXPECT_NE(b.find_first_not_of('\0'), std::string::npos) << "nothing but zeros served";
        EXPECT_TRUE(a == b) << "the set's coverage differs from the raw file's";
        const kit::GdalPlacement pa = kit::gdalPlacement(served), pb = kit::gdalPlacement(expected);
        EXPECT_EQ(pa.width, pb.width);
        EXPECT_EQ(pa.height, pb.height);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(pa.gt[i], pb.gt[i], 1e-6 * std::abs(pb.gt[1] ? pb.gt[1] : 1)) << "geotransform " << i;
    }
}
