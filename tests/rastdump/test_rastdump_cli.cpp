#include "rastdump_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

using rdtest::ScopedTempDir;
using kit::runProgram;

namespace {
const std::string kUsage =
    "Usage : prog [--convert-to-BSQ] [--outer-corners] [--fsync] [--pipe-wait=SECONDS] [-q] geotiff_file_name "
    "binary_file_name\n"
    "--convert-to-BSQ : needed when the result is going to be translated to HDF-EOS and "
    "served by VELTRAX WCS.\n"
    "--outer-corners : the grid's box holds the raster's outer edges, not its first and last pixels.\n"
    "--fsync : both files reach the disk before they are moved into place (slower).\n"
    "--pipe-wait=SECONDS : into a named pipe, how long to wait for its reader (60).\n"
    "-q, --quiet : nothing on standard error but a refusal: no notes, no progress.\n";
const std::string kHelp = kUsage +
    "-h, --help : this text.\n"
    "-V, --version : the versions of rastdump and of the libraries it reads TIFFs with.\n"
    "VELTRAX WCS is the Web Coverage Service (a server of rasters over HTTP) that these grids were\n"
    "first made for: it wants the bands one after the other and reads the default box, the corners\n"
    "of the first and last pixels. GDAL, MapServer, QGIS, GeoServer's GDAL plugin and HDF-EOS2's own\n"
    "pixel functions take either band order and read a grid's box as its outer edges\n"
    "(--outer-corners); gridinfo --vrt serves grids of either kind to them.\n"
    "On a terminal, a raster of 32 MiB or more shows its progress on standard error\n"
    "(0...10...20...100 - done.); never in a log or a pipe.\n"
    "A refusal is one line on standard error, \"rastdump: FILE: refused [CODE NAME]: REASON\",\n"
    "and exit status 255.\n"
    "Options may stand anywhere; -- ends them. See the manual page: man rastdump\n";
}

TEST(RastdumpCli, ArgumentsOutputAndExitStatus)
{
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rdtest::GeoTiffDesc());
    const std::string in = dir.file("in.tif"), out = dir.file("out.raw");
    static const int kFail = 255;   // exit status -1 as the shell sees it
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string stdoutText;
        std::string stderrText;   // one line naming the file and the reason, for a refusal
        std::vector<std::string> files;
    } cases[] = {
        {"no arguments", {}, kFail, kUsage, "", {"in.tif"}},
        {"one argument", {in}, kFail, kUsage, "", {"in.tif"}},
        {"three names", {in, out, "x"}, kFail, kUsage, "", {"in.tif"}},
        {"four arguments", {"--convert-to-BSQ", in, out, "x"}, kFail, kUsage, "", {"in.tif"}},
        {"option in lower case", {"--convert-to-bsq", in, out}, kFail, kUsage,
         "rastdump: unrecognised option '--convert-to-bsq'\n", {"in.tif"}},
        {"unknown letter", {in, "-x", out}, kFail, kUsage, "rastdump: unrecognised option '-x'\n", {"in.tif"}},
        {"option with a value", {"--outer-corners=yes", in, out}, kFail, kUsage,
         "rastdump: unrecognised option '--outer-corners=yes'\n", {"in.tif"}},
        {"option without its value", {in, out, "--pipe-wait"}, kFail, kUsage,
         "rastdump: option '--pipe-wait' needs a value\n", {"in.tif"}},
        {"wait that is no number of seconds", {"--pipe-wait=1.5", in, out}, kFail, kUsage,
         "rastdump: --pipe-wait takes whole seconds from 0 to 86400, not '1.5'\n", {"in.tif"}},
        {"wait of more than a day", {"--pipe-wait", "86401", in, out}, kFail, kUsage,
         "rastdump: --pipe-wait takes whole seconds from 0 to 86400, not '86401'\n", {"in.tif"}},
        {"--help alone", {"--help"}, 0, kHelp, "", {"in.tif"}},
        {"-h", {"-h"}, 0, kHelp, "", {"in.tif"}},
        {"--help beside file names", {"--help", out}, 0, kHelp, "", {"in.tif"}},
        {"option as the only name but one", {"--convert-to-BSQ", out}, kFail, kUsage, "", {"in.tif"}},
        {"-- ends the options", {"--", "-x.tif", out}, kFail, "", "rastdump: -x.tif: refused [1 open]: No such file or directory\n",
         {"in.tif"}},
        {"refused input", {out + ".missing", out}, kFail, "",
         "rastdump: " + out + ".missing: refused [1 open]: No such file or directory\n", {"in.tif"}},
        {"output directory missing", {in, dir.file("no/out.raw")}, kFail, "",
         "rastdump: " + dir.file("no/out.raw") + ": refused [13 write]: No such file or directory\n", {"in.tif"}},
        {"success", {in, out}, 0, "", "", {"in.tif", "out.raw", "out.raw.met"}},
        {"success with option", {"--convert-to-BSQ", in, out}, 0, "", "", {"in.tif", "out.raw", "out.raw.met"}},
        {"option last", {in, out, "--convert-to-BSQ"}, 0, "", "", {"in.tif", "out.raw", "out.raw.met"}},
        {"abbreviated options", {"--conv", "--outer", in, out}, 0, "", "", {"in.tif", "out.raw", "out.raw.met"}},
        {"a wait, which a file needs not", {"--pipe-wait=0", in, out}, 0, "", "", {"in.tif", "out.raw", "out.raw.met"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"prog"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::remove(out.c_str()), std::remove((out + ".met").c_str());
        auto r = runProgram(RASTDUMP_PATH, argv);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, c.stdoutText) << c.name;
        EXPECT_EQ(r.err, c.stderrText) << c.name;
        EXPECT_EQ(dir.entries(), c.files) << c.name;
    }
}

// The versions of the program and of the libraries it reads TIFFs with, and where each
// library's code comes from: the file the loader maps (the one this test process maps too, as
// it links them the same way), or the program itself.
TEST(RastdumpCli, VersionNamesTheLibrariesItRunsWith)
{
    auto origin = [](bool linkedStatic, const std::string& prefix) {
        return linkedStatic ? std::string("static, built into this program")
                            : "shared: " + kit::loadedLibrary(prefix);
    };
    const std::string expected =
        "rastdump (geogrid) " GEOGRID_VERSION_EXPECTED "\n"
        "libtiff " TIFF_VERSION_EXPECTED " (" + origin(TIFF_LINKED_STATIC, "libtiff.so") + ")\n"
        "libgeotiff " GEOTIFF_VERSION_EXPECTED " (" + origin(GEOTIFF_LINKED_STATIC, "libgeotiff.so") + ")\n";
    auto r = runProgram(RASTDUMP_PATH, {"rastdump", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST(RastdumpCli, OptionSetsBandSequentialOrder)
{
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rdtest::GeoTiffDesc());
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("a")}).status, 0);
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", dir.file("in.tif"), dir.file("b")}).status, 0);
    EXPECT_EQ(rdtest::metValue(kit::readLines(dir.file("a.met")), "dimOrder"), "2");
    EXPECT_EQ(rdtest::metValue(kit::readLines(dir.file("b.met")), "dimOrder"), "0");
}

// A named pipe as the raw file whose reader goes away early: the write fails, and the run ends
// like any other failed write, with nothing left behind; it is not killed by SIGPIPE.
TEST(RastdumpCli, ReaderOfAPipeGoingAwayIsAWriteFailure)
{
    ScopedTempDir dir;
    rdtest::GeoTiffDesc s;
    s.width = 1000;
    s.height = 1000;
    s.samples = 3;
    s.rowsPerStrip = 16;
    kit::writeGeoTiff(dir.file("in.tif"), s);
    ASSERT_EQ(::mkfifo(dir.file("pipe.raw").c_str(), 0600), 0);
    for (bool toBSQ : {false, true}) {
        SCOPED_TRACE(toBSQ ? "band-sequential" : "as stored");
        std::thread reader([&] {
            std::ifstream in(dir.file("pipe.raw"), std::ios::binary);
            char first;
            in.read(&first, 1);
        });
        std::vector<std::string> argv = {"rastdump", dir.file("in.tif"), dir.file("pipe.raw")};
        if (toBSQ)
            argv.insert(argv.begin() + 1, "--convert-to-BSQ");
        auto r = runProgram(RASTDUMP_PATH, argv);
        reader.join();
        EXPECT_EQ(r.status, 255) << "-1 means killed by a signal";
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tif", "pipe.raw"}));
    }
}

// A raw name that is a symbolic link to a file: the file would be replaced while the sidecar
// went beside the link, and an earlier sidecar beside the file would describe the new pixels.
// Refused, with nothing changed; a link that leads nowhere yet is replaced by the raw file.
TEST(RastdumpCli, RawNameThatLinksToAFileIsRefused)
{
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rdtest::GeoTiffDesc());
    ASSERT_EQ(::mkdir(dir.file("data").c_str(), 0755), 0);
    kit::writeFile(dir.file("data/real.raw"), "earlier raw");
    kit::writeFile(dir.file("data/real.raw.met"), "earlier sidecar");
    // Either name of the pair a link to another pair's file: that file would be replaced.
    const struct {
        const char* label;
        const char* link;   ///< made a link to data/real.raw's file of the same kind
        const char* raw;    ///< the raw name given
        bool pipe;          ///< the raw name a named pipe
    } cases[] = {
        {"raw name", "link.raw", "link.raw", false},
        {"sidecar's name", "b.raw.met", "b.raw", false},
        {"sidecar's name beside a pipe", "p.raw.met", "p.raw", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string target = std::string(c.link).find(".met") == std::string::npos ? "data/real.raw"
                                                                                           : "data/real.raw.met";
        ASSERT_EQ(::symlink(target.c_str(), dir.file(c.link).c_str()), 0);
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(dir.file(c.raw).c_str(), 0600), 0);
        }
        // No reader comes to the pipe: a refused run does not wait for one.
        auto r = runProgram(RASTDUMP_PATH, {"rastdump", "--pipe-wait=0", dir.file("in.tif"), dir.file(c.raw)});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "rastdump: " + dir.file(c.link) +
                             ": refused [13 write]: is a symbolic link; a raw file and its sidecar lie side by side, so name the file it "
                             "points to\n");
        EXPECT_EQ(kit::readFile(dir.file("data/real.raw")), "earlier raw");
        EXPECT_EQ(kit::readFile(dir.file("data/real.raw.met")), "earlier sidecar");
        std::vector<std::string> expected = {"data", "in.tif", c.link};
        if (c.pipe)
            expected.push_back(c.raw);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
        ::unlink(dir.file(c.link).c_str());
        if (c.pipe)
            ::unlink(dir.file(c.raw).c_str());
    }

    ASSERT_EQ(::symlink("data/none.raw", dir.file("dangling.raw").c_str()), 0);
    auto r = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("dangling.raw")});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("dangling.raw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(kit::fileExists(dir.file("dangling.raw.met")));
}

// An output that is the GeoTIFF itself, under any name, would destroy the input: refused before
// anything is written.
TEST(RastdumpCli, OutputThatIsTheInputIsRefused)
{
    const struct {
        const char* label;
        const char* input;
        const char* raw;       ///< the raw name given
        const char* named;     ///< the output named in the refusal
        const char* hardLink;  ///< made a second name of the input first, or none
    } cases[] = {
        {"raw name the input's", "y.tif", "y.tif", "y.tif", nullptr},
        {"sidecar's name the input's", "y.met", "y", "y.met", nullptr},
        {"raw name a second name of the input", "y.tif", "y.raw", "y.raw", "y.raw"},
        {"raw name the input's through another path", "y.tif", "./sub/../y.tif", "./sub/../y.tif", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
        kit::writeGeoTiff(dir.file(c.input), rdtest::GeoTiffDesc());
        const std::string tiff = kit::readFile(dir.file(c.input));
        if (c.hardLink) {
            ASSERT_EQ(::link(dir.file(c.input).c_str(), dir.file(c.hardLink).c_str()), 0);
        }
        const auto before = dir.entries();
        auto r = runProgram(RASTDUMP_PATH, {"rastdump", dir.file(c.input), dir.file(c.raw)});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "rastdump: " + dir.file(c.named) + ": refused [13 write]: is the GeoTIFF being converted, which it would overwrite\n");
        EXPECT_TRUE(kit::readFile(dir.file(c.input)) == tiff) << "the input changed";
        EXPECT_EQ(dir.entries(), before);
    }
}

// Every line on standard error goes out in one write, so that the lines of runs sharing a log
// (parallel jobs appending to one file) never interleave: libtiff's lines, notes and refusals.
TEST(RastdumpCli, EachLineOnStandardErrorIsOneWrite)
{
    if (kit::findOnPath("strace").empty())
        GTEST_SKIP() << "strace is not installed";
    ScopedTempDir dir;
    kit::writeFile(dir.file("bad.tif"), "not a TIFF at all, but long enough to be looked at");
    rdtest::GeoTiffDesc s;
    s.nodata = "-9999";   // a note: 8-bit samples cannot hold it
    kit::writeGeoTiff(dir.file("note.tif"), s);
    for (const auto& input : {dir.file("bad.tif"), dir.file("note.tif")}) {
        SCOPED_TRACE(input);
        const auto writes = kit::stderrWrites(RASTDUMP_PATH, {"rastdump", input, dir.file("out.raw")}, dir.path());
        ASSERT_FALSE(writes.empty());
        for (const auto& w : writes) {
            EXPECT_EQ(w.rfind("rastdump: ", 0), 0u) << w;
            EXPECT_EQ(w.find("\\n"), w.size() - 2) << "one whole line: " << w;
        }
    }
}
