// The conversion through a named pipe instead of a raw file: rastdump writes into the pipe,
// gridload reads from it, started in either order. The grid must be that of the two-step
// conversion, and anything short of a raster its writer confirmed must leave no grid.
#include "files.h"
#include "geotiff_fixture.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kit::BackgroundProgram;
using kit::GeoTiffDesc;
using kit::readFile;
using kit::runProgram;
using kit::ScopedTempDir;
using kit::writeFile;

namespace {

GeoTiffDesc scene(uint16_t samples, uint16_t bits, uint16_t format, uint16_t planar)
{
    GeoTiffDesc d;
    d.width = 61;
    d.height = 47;
    d.samples = samples;
    d.bits = bits;
    d.sampleFormat = format;
    d.planar = planar;
    d.rowsPerStrip = 5;
    return d;
}

} // namespace

TEST(Stream, ThroughAPipeTheGridIsTheTwoStepOneInEitherStartingOrder)
{
    const struct {
        const char* label;
        GeoTiffDesc tif;
        bool toBSQ;
    } cases[] = {
        {"3 x uint8 pixel-interleaved", scene(3, 8, 1, 1), false},
        {"3 x uint16 pixel-interleaved, --convert-to-BSQ: read once per band", scene(3, 16, 1, 1), true},
        {"int16, --convert-to-BSQ", scene(1, 16, 2, 1), true},
        {"2 x float32 band-separate, --convert-to-BSQ", scene(2, 32, 3, 2), true},
    };
    for (const auto& c : cases) {
        for (bool readerFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (readerFirst ? ", gridload first" : ", rastdump first"));
            ScopedTempDir two, one;
            kit::writeGeoTiff(two.file("scene.tif"), c.tif);
            std::vector<std::string> dump = {"rastdump", two.file("scene.tif"), two.file("scene.raw")};
            if (c.toBSQ)
                dump.insert(dump.begin() + 1, "--convert-to-BSQ");
            ASSERT_EQ(runProgram(RASTDUMP_PATH, dump).status, 0);
            ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", two.file("scene.raw"), two.file("scene.hdf")}).status, 0);

            ASSERT_EQ(::mkfifo(one.file("scene.raw").c_str(), 0600), 0);
            dump[dump.size() - 1] = one.file("scene.raw");
            const std::vector<std::string> load = {"gridload", one.file("scene.raw"), one.file("scene.hdf")};
            int dumped = -1, loaded = -1;
            if (readerFirst) {
                BackgroundProgram reader(GRIDLOAD_PATH, load, one.file("gridload.out"));
                dumped = runProgram(RASTDUMP_PATH, dump).status;
                loaded = reader.exitStatusWithin(20);
            } else {
                BackgroundProgram writer(RASTDUMP_PATH, dump);
                loaded = runProgram(GRIDLOAD_PATH, load).status;
                dumped = writer.exitStatusWithin(20);
            }
            EXPECT_EQ(dumped, 0);
            EXPECT_EQ(loaded, 0);
            EXPECT_TRUE(readFile(one.file("scene.hdf")) == readFile(two.file("scene.hdf"))) << "grids differ";
            // The sidecar left beside the pipe is the two-step one, its checksum confirmed.
            EXPECT_EQ(readFile(one.file("scene.raw.met")), readFile(two.file("scene.raw.met")));
        }
    }
}

// rastdump refuses before or while it writes: gridload, waiting on the pipe or reading from it,
// is let go and refuses in turn; no grid, and no sidecar beside the pipe.
TEST(Stream, WhenRastdumpRefusesGridloadMakesNoGrid)
{
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("rgb.tif"), scene(3, 8, 1, 1));
    const auto offsets = kit::blockOffsets(dir.file("rgb.tif"));
    ASSERT_EQ(offsets.size(), 10u);
    // Strip 6 moved past the end of the file: a read failure halfway.
    writeFile(dir.file("damaged.tif"), kit::patchOffset(readFile(dir.file("rgb.tif")), offsets[6], 0x7ffffff0));
    writeFile(dir.file("text.tif"), "not a TIFF\n");
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("rgb.tif"), dir.file("p.raw")}).status, 0);
    const std::string earlier = readFile(dir.file("p.raw.met"));
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"not a TIFF", {"rastdump", dir.file("text.tif")}},
        {"read failure halfway", {"rastdump", dir.file("damaged.tif")}},
        {"read failure halfway, --convert-to-BSQ", {"rastdump", "--convert-to-BSQ", dir.file("damaged.tif")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir run;
        ASSERT_EQ(::mkfifo(run.file("p.raw").c_str(), 0600), 0);
        // A sidecar of an earlier stream must not pass for this one's.
        writeFile(run.file("p.raw.met"), earlier);
        BackgroundProgram reader(GRIDLOAD_PATH, {"gridload", run.file("p.raw"), run.file("p.hdf")});
        std::vector<std::string> dump = c.args;
        dump.push_back(run.file("p.raw"));
        const auto rd = runProgram(RASTDUMP_PATH, dump);
        EXPECT_EQ(rd.status, 255) << rd.err;
        EXPECT_EQ(reader.exitStatusWithin(20), 255);
        EXPECT_EQ(run.entries(), std::vector<std::string>{"p.raw"});
    }
}

// gridload's side of the pipe, with a writer written here: the sidecar goes first with its
// checksum pending; only a writer that puts the right checksum in before closing the pipe, after
// exactly the raster, gets a grid.
TEST(Stream, GridloadTakesOnlyARasterItsWriterConfirmed)
{
    // The writer here must see a reader that went as a failed write, not die of it.
    std::signal(SIGPIPE, SIG_IGN);
    ScopedTempDir src;
    kit::writeGeoTiff(src.file("scene.tif"), scene(1, 16, 2, 1));
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", src.file("scene.tif"), src.file("p.raw")}).status, 0);
    const std::string raster = readFile(src.file("p.raw"));
    const std::string sidecar = readFile(src.file("p.raw.met"));
    const size_t at = sidecar.find("xxh3=");
    ASSERT_NE(at, std::string::npos);
    const std::string pending = sidecar.substr(0, at) + "xxh3=pending\n";
    std::string wrong = sidecar;
    wrong[at + 5] = wrong[at + 5] == '0' ? '1' : '0';

    const struct {
        const char* label;
        std::string extra;       ///< bytes sent after the raster
        std::string confirmed;   ///< the sidecar put in place before the pipe closes; "" none
        int status;
        const char* reason;
    } cases[] = {
        {"confirmed", "", sidecar, 0, ""},
        {"never confirmed", "", "", 255, "did not confirm the raster"},
        {"confirmed with another checksum", "", wrong, 255, "gives the checksum"},
        {"a byte past the raster", "x", sidecar, 255, "goes on past the"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir run;
        ASSERT_EQ(::mkfifo(run.file("p.raw").c_str(), 0600), 0);
        writeFile(run.file("p.raw.met"), pending);
        std::thread writer([&] {
            const int fd = ::open(run.file("p.raw").c_str(), O_WRONLY);
            const std::string bytes = raster + c.extra;
            // gridload reads one byte past the raster and goes: the rest may find no reader.
            ssize_t sent = 0;
            while (fd >= 0 && sent < static_cast<ssize_t>(bytes.size())) {
                const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - static_cast<size_t>(sent));
                if (n <= 0)
                    break;
                sent += n;
            }
            // Replaced whole, as rastdump does: gridload may be reading the pending one still.
            if (!c.confirmed.empty()) {
                writeFile(run.file("next.met"), c.confirmed);
                ::rename(run.file("next.met").c_str(), run.file("p.raw.met").c_str());
            }
            if (fd >= 0)
                ::close(fd);
        });
        const auto gl = runProgram(GRIDLOAD_PATH, {"gridload", run.file("p.raw"), run.file("p.hdf")});
        writer.join();
        EXPECT_EQ(gl.status, c.status) << gl.out << gl.err;
        EXPECT_NE(gl.err.find(c.reason), std::string::npos) << gl.err;
        EXPECT_EQ(kit::fileExists(run.file("p.hdf")), c.status == 0);
    }

    // A sidecar whose checksum is still pending describes a raster in a pipe, not a file.
    ScopedTempDir plain;
    writeFile(plain.file("p.raw"), raster);
    writeFile(plain.file("p.raw.met"), pending);
    const auto gl = runProgram(GRIDLOAD_PATH, {"gridload", plain.file("p.raw"), plain.file("p.hdf")});
    EXPECT_EQ(gl.status, 255);
    EXPECT_NE(gl.err.find("checksum is pending"), std::string::npos) << gl.err;
    EXPECT_FALSE(kit::fileExists(plain.file("p.hdf")));
}
