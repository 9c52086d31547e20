// The test kit runs gdalinfo and gdal_translate through one process that loads GDAL once
// (tests/kit/gdal_server.py). GDAL is the oracle of most tests: what they read through it must
// be what the programs give run by themselves, to the byte, errors and exit status included.
#include "files.h"
#include "gdal.h"
#include "geotiff_fixture.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// GEOGRID_GDAL_SERVER unset for the life of a scope: the programs run themselves.
class WithoutServer {
public:
    WithoutServer() : value_(std::getenv("GEOGRID_GDAL_SERVER")) { ::unsetenv("GEOGRID_GDAL_SERVER"); }
    ~WithoutServer() { ::setenv("GEOGRID_GDAL_SERVER", value_.c_str(), 1); }

private:
    std::string value_;
};

bool isSocket(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

TEST(GdalServer, RunsGdalsProgramsAsTheyRunThemselves)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "GDAL's programs are not installed (Debian package gdal-bin)";
    const char* socketPath = std::getenv("GEOGRID_GDAL_SERVER");
    if (!socketPath)
        GTEST_SKIP() << "not run by CTest, which names the server's socket";
    kit::ScopedTempDir dir;
    kit::GeoTiffDesc desc;
    desc.width = 7, desc.height = 5, desc.samples = 2, desc.nodata = "3";
    kit::writeGeoTiff(dir.file("in.tif"), desc);

    const std::string info = kit::gdalProgram("gdalinfo"), translate = kit::gdalProgram("gdal_translate");
    const std::string in = dir.file("in.tif"), out = dir.file("out.bin");
    const struct {
        std::string program;
        std::vector<std::string> argv;
        std::vector<std::string> written;   // files the run writes, compared too
    } cases[] = {
        {info, {"gdalinfo", "-json", "-proj4", in}, {}},
        {info, {"gdalinfo", in}, {}},
        {info, {"gdalinfo", "-stats", in}, {in + ".aux.xml"}},
        {info, {"gdalinfo", "-json", dir.file("missing.tif")}, {}},
        {info, {"gdalinfo", "-json", "-sd", "1", in}, {}},   // an option it leaves to the program
        {translate, {"gdal_translate", "-q", "-of", "ENVI", "-co", "INTERLEAVE=BSQ", in, out}, {out, out + ".hdr"}},
        {translate, {"gdal_translate", "-q", "-b", "mask,1", "-of", "ENVI", in, out}, {out}},
        {translate, {"gdal_translate", "-q", "--config", "GDAL_TIFF_INTERNAL_MASK", "YES", "-mask", "1", in, out},
         {out}},
        {translate, {"gdal_translate", "-q", "-b", "9", in, out}, {out}},   // no format, and not a GeoTIFF's name
        {translate, {"gdal_translate", "-q", "-b", "9", "-of", "ENVI", in, out}, {out}},
        {translate, {"gdal_translate", "-q", "-a_nodata", "7", in, dir.file("out.tif")}, {dir.file("out.tif")}},
        {translate, {"gdal_translate", "-q", "-of", "NoSuchFormat", in, out}, {out}},
        {translate, {"gdal_translate", "-q", dir.file("missing.tif"), out}, {out}},
        {translate, {"gdal_translate", "-of", "ENVI", in, out}, {out}},   // not quiet: the program's own lines
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.argv)
            line += a + " ";
        SCOPED_TRACE(line);
        auto takeWritten = [&c] {
            std::vector<std::string> bytes;
            for (const auto& f : c.written) {
                bytes.push_back(kit::fileExists(f) ? kit::readFile(f) : "(none)");
                std::remove(f.c_str());
            }
            return bytes;
        };
        const kit::RunResult served = kit::runProgram(c.program, c.argv);
        EXPECT_TRUE(isSocket(socketPath)) << "no server took the run";
        const std::vector<std::string> servedFiles = takeWritten();
        kit::RunResult own;
        {
            WithoutServer direct;
            own = kit::runProgram(c.program, c.argv);
        }
        EXPECT_EQ(served.status, own.status);
        EXPECT_EQ(served.out, own.out);
        EXPECT_EQ(served.err, own.err);
        EXPECT_TRUE(servedFiles == takeWritten()) << "the files written differ";
    }
}
