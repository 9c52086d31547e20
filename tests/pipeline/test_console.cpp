// What a user sees of a run on the console and in a batch's log: refusals tagged with their code
// and short name, -q, the progress line on a terminal only, and the hints of the common traps.
#include "files.h"
#include "geotiff_fixture.h"
#include "programs.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kit::GeoTiffDesc;
using kit::runProgram;
using kit::ScopedTempDir;

namespace {

const int kFailed = 255;   // exit status -1 as the shell sees it

// A GeoTIFF of 4096 x 4096 16-bit samples: 32 MiB, the smallest raster that shows its progress.
GeoTiffDesc largeScene()
{
    GeoTiffDesc d;
    d.width = d.height = 4096;
    d.bits = 16;
    d.rowsPerStrip = 64;
    d.scale[0] = d.scale[1] = 0.001;
    return d;
}

// A shell word for the command line `script` runs: the test's paths hold no single quote.
std::string quote(const std::string& word)
{
    return "'" + word + "'";
}

// Runs `argv` with its standard output and standard error on a pseudo-terminal (util-linux's
// script), or with standard error into `errFile` when one is given; what the terminal showed,
// with its line ends as the program wrote them.
kit::RunResult onTerminal(const std::vector<std::string>& argv, const std::string& errFile = "")
{
    std::string command;
    for (const std::string& a : argv)
        command += (command.empty() ? "" : " ") + quote(a);
    if (!errFile.empty())
        command += " 2>" + quote(errFile);
    kit::RunResult r = runProgram("/usr/bin/script", {"script", "-qec", command, "/dev/null"});
    r.out = std::regex_replace(r.out, std::regex("\r\n"), "\n");
    return r;
}

const std::string kProgress = "0...10...20...30...40...50...60...70...80...90...100 - done.\n";

} // namespace

// Every refusal is one line on standard error carrying its code and short name, which a batch's
// log is sorted by, and exit status 255; nothing is written.
TEST(Console, RefusalLinesCarryTheCodeAndItsName)
{
    ScopedTempDir dir;
    kit::writeFile(dir.file("random.tif"), kit::patternBytes(4096));
    GeoTiffDesc plain;
    kit::writeGeoTiff(dir.file("in.tif"), plain);
    GeoTiffDesc noKeys;
    noKeys.georef = GeoTiffDesc::NoKeys;
    kit::writeGeoTiff(dir.file("nokeys.tif"), noKeys);
    GeoTiffDesc nad27;
    nad27.gcs = 4267;
    kit::writeGeoTiff(dir.file("nad27.tif"), nad27);
    GeoTiffDesc turned;
    turned.useMatrix = true;
    const double m[16] = {0.5, 0.1, 0, 10, 0.1, -0.5, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
    std::copy(m, m + 16, turned.matrix);
    kit::writeGeoTiff(dir.file("turned.tif"), turned);
    GeoTiffDesc narrow;   // floats of 8 bits, which no reader delivers
    narrow.bits = 8;
    narrow.sampleFormat = 3;
    kit::writeGeoTiff(dir.file("float8.tif"), narrow);
    ASSERT_EQ(::symlink("/dev/null", dir.file("null.raw").c_str()), 0);
    const std::vector<std::string> before = dir.entries();

    const struct {
        const char* label;
        std::string tif, raw;
        std::string subject;
        const char* tag;
    } cases[] = {
        {"missing input", dir.file("none.tif"), dir.file("a.raw"), dir.file("none.tif"), "1 open"},
        {"no TIFF", dir.file("random.tif"), dir.file("a.raw"), dir.file("random.tif"), "1 open"},
        {"8-bit floating point", dir.file("float8.tif"), dir.file("a.raw"), dir.file("float8.tif"), "3 float-depth"},
        {"no georeferencing", dir.file("nokeys.tif"), dir.file("a.raw"), dir.file("nokeys.tif"), "5 no-georef"},
        {"NAD27", dir.file("nad27.tif"), dir.file("a.raw"), dir.file("nad27.tif"), "6 datum"},
        {"rotated", dir.file("turned.tif"), dir.file("a.raw"), dir.file("turned.tif"), "15 rotated"},
        {"output directory missing", dir.file("in.tif"), dir.file("no/a.raw"), dir.file("no/a.raw"), "13 write"},
        {"output a device", dir.file("in.tif"), dir.file("null.raw"), dir.file("null.raw"), "13 write"},
    };
    static const std::regex line(R"(rastdump: ([^\n]*): refused \[([0-9]+ [a-z-]+)\]: [^\n]+\n)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const bool quiet : {false, true}) {
            std::vector<std::string> argv = {"rastdump", c.tif, c.raw};
            if (quiet)
                argv.insert(argv.begin() + 1, "-q");
            const auto r = runProgram(RASTDUMP_PATH, argv);
            EXPECT_EQ(r.status, kFailed);
            EXPECT_EQ(r.out, "");
            // The refusal is the last line; libtiff's own lines about the file may come first.
            const size_t last = r.err.rfind('\n', r.err.size() - 2);
            const std::string refusal = last == std::string::npos ? r.err : r.err.substr(last + 1);
            std::smatch found;
            ASSERT_TRUE(std::regex_match(refusal, found, line)) << r.err;
            EXPECT_EQ(found[1], c.subject);
            EXPECT_EQ(found[2], c.tag);
            EXPECT_EQ(dir.entries(), before);
        }
    }
}

// -q leaves nothing on standard output or standard error but a refusal: no notes, no buffer
// size line; the refusal still comes whole.
TEST(Console, QuietLeavesOnlyRefusals)
{
    ScopedTempDir dir;
    GeoTiffDesc noted;   // a nodata value no sample can hold: a note, and a success
    noted.nodata = "-9999";
    kit::writeGeoTiff(dir.file("in.tif"), noted);
    const std::string tif = dir.file("in.tif"), raw = dir.file("in.raw"), hdf = dir.file("in.hdf");
    const std::string note = "rastdump: " + tif +
                             ": nodata value -9999 lies outside the range of 8-bit unsigned samples, so GDAL marks no "
                             "pixel with it; it is left out of the sidecar\n";
    const struct {
        const char* label;
        std::string path;
        std::vector<std::string> argv;
        int status;
        std::string out, err;   // err: its beginning when it ends with "..."
    } cases[] = {
        {"rastdump with a note", RASTDUMP_PATH, {"rastdump", tif, raw}, 0, "", note},
        {"rastdump -q", RASTDUMP_PATH, {"rastdump", "-q", tif, raw}, 0, "", ""},
        {"rastdump --quiet", RASTDUMP_PATH, {"rastdump", tif, raw, "--quiet"}, 0, "", ""},
        {"gridload", GRIDLOAD_PATH, {"gridload", raw, hdf}, 0, "buffer size : 15\n", ""},
        {"gridload -q", GRIDLOAD_PATH, {"gridload", "-q", raw, hdf}, 0, "", ""},
        {"gridload -q refused", GRIDLOAD_PATH, {"gridload", "-q", dir.file("none.raw"), hdf}, kFailed,
         "Failed to read metadata file \"" + dir.file("none.raw") + ".met\".\n",
         "gridload: " + dir.file("none.raw") + ".met: refused [1 sidecar]: ..."},
        {"rastdump -q refused", RASTDUMP_PATH, {"rastdump", "-q", dir.file("none.tif"), raw}, kFailed, "",
         "rastdump: " + dir.file("none.tif") + ": refused [1 open]: ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runProgram(c.path, c.argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err.size() > 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0)
            EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, c.err);
    }
}

// The progress line goes to a terminal, for a raster large enough to take a while; never into
// a file, never with -q, never for a small raster.
TEST(Console, ProgressOnlyOnATerminal)
{
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("big.tif"), largeScene());
    kit::writeGeoTiff(dir.file("small.tif"), GeoTiffDesc());
    const std::string big = dir.file("big.tif"), bigRaw = dir.file("big.raw"), errFile = dir.file("err.txt");
    const std::string smallRaw = dir.file("small.raw");
    const std::string bufferLine = "buffer size : 33554432\n";
    const struct {
        const char* label;
        std::string path;
        std::vector<std::string> argv;
        bool errToFile;
        std::string terminal;   // all the terminal shows
    } cases[] = {
        {"rastdump", RASTDUMP_PATH, {"rastdump", big, bigRaw}, false, kProgress},
        {"rastdump -q", RASTDUMP_PATH, {"rastdump", "-q", big, bigRaw}, false, ""},
        {"rastdump into a log", RASTDUMP_PATH, {"rastdump", big, bigRaw}, true, ""},
        {"rastdump of a small raster", RASTDUMP_PATH, {"rastdump", dir.file("small.tif"), smallRaw}, false, ""},
        {"gridload", GRIDLOAD_PATH, {"gridload", bigRaw, dir.file("a.hdf")}, false, bufferLine + kProgress},
        {"gridload -q", GRIDLOAD_PATH, {"gridload", "-q", bigRaw, dir.file("b.hdf")}, false, ""},
        {"gridload into a log", GRIDLOAD_PATH, {"gridload", bigRaw, dir.file("c.hdf")}, true, bufferLine},
        {"gridload of a small raster", GRIDLOAD_PATH, {"gridload", smallRaw, dir.file("d.hdf")}, false,
         "buffer size : 15\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> argv = c.argv;
        argv[0] = c.path;
        const auto r = onTerminal(argv, c.errToFile ? errFile : "");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.terminal);
        if (c.errToFile) {
            EXPECT_EQ(kit::readFile(errFile), "");
        }
    }
}

// The traps a user falls into get the way out in their message.
TEST(Console, TrapsAreToldTheirWayOut)
{
    ScopedTempDir dir;
    GeoTiffDesc nad27;
    nad27.gcs = 4267;
    kit::writeGeoTiff(dir.file("my scene.tif"), nad27);
    GeoTiffDesc turned;
    turned.useMatrix = true;
    const double m[16] = {0.5, 0.1, 0, 10, 0.1, -0.5, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
    std::copy(m, m + 16, turned.matrix);
    kit::writeGeoTiff(dir.file("turned.tif"), turned);
    kit::writeGeoTiff(dir.file("in.tif"), GeoTiffDesc());
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("in.raw")}).status, 0);
    ASSERT_EQ(::mkfifo(dir.file("left.raw").c_str(), 0600), 0);

    const std::string scene = dir.file("my scene.tif");
    const struct {
        const char* label;
        std::string path;
        std::vector<std::string> argv;
        std::string wayOut;   // a part of standard error
    } cases[] = {
        {"the reprojection names the file", RASTDUMP_PATH, {"rastdump", scene, dir.file("a.raw")},
         "; reproject it first: gdalwarp -t_srs EPSG:4326 '" + scene + "' '" + dir.file("my scene-epsg4326.tif") +
             "'\n"},
        {"a rotated raster", RASTDUMP_PATH, {"rastdump", dir.file("turned.tif"), dir.file("a.raw")},
         "; turn it north up first: gdalwarp " + dir.file("turned.tif") + " " + dir.file("turned-northup.tif") + "\n"},
        {"the sidecar given to gridload", GRIDLOAD_PATH, {"gridload", dir.file("in.raw.met"), dir.file("a.hdf")},
         "; " + dir.file("in.raw.met") + " is a sidecar, named after its raw file: give the raw file's name, gridload " +
             dir.file("in.raw") + " " + dir.file("a.hdf") + "\n"},
        // A pipe left from an earlier run where a raw file is meant: the wait is told at once.
        {"rastdump into a pipe left behind", RASTDUMP_PATH,
         {"rastdump", "--pipe-wait=3", dir.file("in.tif"), dir.file("left.raw")},
         "rastdump: " + dir.file("left.raw") + ": is a named pipe that no reader has opened; waiting for one (gridload " +
             dir.file("left.raw") + " out.hdf) up to 3 seconds in all, Ctrl-C ends the wait; for a raw file instead, "
             "remove the pipe first: rm " + dir.file("left.raw") + "\n"},
        {"gridload from a pipe left behind", GRIDLOAD_PATH,
         {"gridload", "--pipe-wait=3", dir.file("left.raw"), dir.file("a.hdf")},
         "gridload: " + dir.file("left.raw") + ": is a named pipe that no writer has opened; waiting for one "
         "(rastdump in.tif " + dir.file("left.raw") + ") up to 3 seconds in all, Ctrl-C ends the wait\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runProgram(c.path, c.argv);
        EXPECT_EQ(r.status, kFailed);
        EXPECT_NE(r.err.find(c.wayOut), std::string::npos) << r.err;
        EXPECT_FALSE(kit::fileExists(dir.file("a.raw")));
        EXPECT_FALSE(kit::fileExists(dir.file("a.hdf")));
    }
    // -q leaves the wait untold.
    const auto quiet = runProgram(RASTDUMP_PATH, {"rastdump", "-q", "--pipe-wait=3", dir.file("in.tif"),
                                                  dir.file("left.raw")});
    EXPECT_EQ(quiet.status, kFailed);
    EXPECT_EQ(quiet.err.find("waiting"), std::string::npos) << quiet.err;
}
