// The conversion through a named pipe instead of a raw file: rastdump writes into the pipe,
// gridload reads from it, started in either order. The grid must be that of the two-step
// conversion, and anything short of a raster its writer confirmed must leave no grid.
#include "files.h"
#include "geotiff_fixture.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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

namespace {

const int kFailed = 255;   // exit status -1 as the shell sees it

// True once `pid` waits at `pipe`: it has the pipe open, or sleeps in the kernel's open of one.
bool waitsAtPipe(pid_t pid, const std::string& pipe)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (kit::fileExists(proc + "/wchan") && readFile(proc + "/wchan") == "wait_for_partner")
        return true;
    // Where the kernel does not name the function it sleeps in: sleeping in an openat (257 on
    // x86-64), which the programs make of nothing else for long.
    const std::string stat = kit::fileExists(proc + "/stat") ? readFile(proc + "/stat") : "";
    const size_t state = stat.rfind(") ");
    if (state != std::string::npos && stat.compare(state + 2, 1, "S") == 0 && kit::fileExists(proc + "/syscall") &&
        readFile(proc + "/syscall").rfind("257 ", 0) == 0)
        return true;
    for (const auto& fd : kit::listDir(proc + "/fd")) {
        char target[4096];
        const ssize_t n = ::readlink((proc + "/fd/" + fd).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == pipe)
            return true;
    }
    return false;
}

// Waits until `program` waits at `pipe`, or has ended; false when neither within 20 s.
bool reachesPipe(BackgroundProgram& program, const std::string& pipe)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (program.running() && !waitsAtPipe(program.pid(), pipe)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The wait status of `program` once it has ended, waiting at most `seconds`; -1, and the
// program killed, when it has not ended by then.
int statusWithin(BackgroundProgram& program, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (program.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (program.running()) {
        program.signal(SIGKILL);
        program.wait();
        return -1;
    }
    return program.wait();
}

std::string exited(int code)
{
    return "exit " + std::to_string(code);
}

std::string died(int sig)
{
    return std::string("killed by ") + ::strsignal(sig);
}

// A wait status as the cases name it.
std::string outcome(int status)
{
    if (status == -1)
        return "still running";
    return WIFEXITED(status) ? exited(WEXITSTATUS(status)) : WIFSIGNALED(status) ? died(WTERMSIG(status)) : "?";
}

// Replaces each "{pipe}" in `argv` by `pipe`.
std::vector<std::string> naming(std::vector<std::string> argv, const std::string& pipe)
{
    for (auto& a : argv)
        if (a == "{pipe}")
            a = pipe;
    return argv;
}

// Size of the grid gridload is writing under its temporary name in `dir`, or -1.
off_t gridSoFar(const std::string& dir)
{
    struct stat st;
    for (const auto& n : kit::listDir(dir))
        if (kit::isTemporary(n) && ::stat((dir + "/" + n + "/p.hdf").c_str(), &st) == 0)
            return st.st_size;
    return -1;
}

// A raster that takes rastdump a while to decode: the exchange can be caught midway.
GeoTiffDesc slowScene()
{
    GeoTiffDesc d = scene(3, 8, 1, 1);
    d.width = 3000;
    d.height = 2000;
    // Within the earth at this size.
    d.scale[0] = d.scale[1] = 0.01;
    d.rowsPerStrip = 16;
    d.compression = 8;   // deflate
    return d;
}

} // namespace

// Whichever program refuses, before the pipe or after the other came, and whichever starts
// first: the other ends at once (well within the wait a program grants a partner that does not
// show, 60 s by default), no grid is made and nothing is left beside the pipe.
TEST(Stream, EveryRefusalLetsThePartnerGoInEitherOrder)
{
    ScopedTempDir src;
    kit::writeGeoTiff(src.file("scene.tif"), scene(3, 8, 1, 1));
    writeFile(src.file("text.tif"), "not a TIFF\n");
    const std::string tif = src.file("scene.tif");
    const std::vector<std::string> load = {"gridload", "{pipe}", "{hdf}"};
    const std::vector<std::string> dump = {"rastdump", tif, "{pipe}"};
    const struct {
        const char* label;
        std::vector<std::string> rastdump, gridload;
        std::string rastdumpEnds, gridloadEnds;
    } cases[] = {
        {"rastdump: an unknown option", {"rastdump", "--convert-to-bsq", tif, "{pipe}"}, load, exited(kFailed),
         exited(kFailed)},
        {"rastdump: the GeoTIFF's name missing", {"rastdump", "--convert-to-BSQ", "{pipe}"}, load, exited(kFailed),
         exited(kFailed)},
        {"rastdump: --help", {"rastdump", "--help", tif, "{pipe}"}, load, exited(0), exited(kFailed)},
        {"rastdump: not a TIFF", {"rastdump", src.file("text.tif"), "{pipe}"}, load, exited(kFailed),
         exited(kFailed)},
        {"gridload: an unknown option", dump, {"gridload", "--fsnyc", "{pipe}", "{hdf}"}, exited(kFailed),
         exited(kFailed)},
        {"gridload: --help", dump, {"gridload", "--help", "{pipe}", "{hdf}"}, exited(kFailed), exited(0)},
        {"gridload: an output that is a directory", dump, {"gridload", "{pipe}", "{dir}"}, exited(kFailed),
         exited(kFailed)},
    };
    for (const auto& c : cases) {
        for (bool readerFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (readerFirst ? ", gridload first" : ", rastdump first"));
            ScopedTempDir run;
            const std::string pipe = run.file("p.raw");
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
            std::vector<std::string> gl = naming(c.gridload, pipe);
            for (auto& a : gl)
                a = a == "{hdf}" ? run.file("p.hdf") : a == "{dir}" ? run.path() : a;
            const std::vector<std::string> rd = naming(c.rastdump, pipe);
            std::unique_ptr<BackgroundProgram> reader, writer;
            if (readerFirst) {
                reader = std::make_unique<BackgroundProgram>(GRIDLOAD_PATH, gl);
                ASSERT_TRUE(reachesPipe(*reader, pipe));
                writer = std::make_unique<BackgroundProgram>(RASTDUMP_PATH, rd);
            } else {
                writer = std::make_unique<BackgroundProgram>(RASTDUMP_PATH, rd);
                ASSERT_TRUE(reachesPipe(*writer, pipe));
                reader = std::make_unique<BackgroundProgram>(GRIDLOAD_PATH, gl);
            }
            EXPECT_EQ(outcome(statusWithin(*writer, 20)), c.rastdumpEnds);
            EXPECT_EQ(outcome(statusWithin(*reader, 20)), c.gridloadEnds);
            EXPECT_EQ(run.entries(), std::vector<std::string>{"p.raw"});
        }
    }
}

// A signal ends one program before the pipe is open, or midway through the raster, in either
// starting order: the other ends too, at once where it saw its partner, and within the wait
// it was given where it never could; nothing is left beside the pipe.
TEST(Stream, EverySignalLetsThePartnerGoInEitherOrder)
{
    const std::string strace = kit::findOnPath("strace");
    ScopedTempDir src;
    kit::writeGeoTiff(src.file("slow.tif"), slowScene());
    const std::vector<std::string> dump = {"rastdump", src.file("slow.tif"), "{pipe}"};
    const std::vector<std::string> load = {"gridload", "{pipe}", "{hdf}"};
    enum When { AtThePipe, Midway };
    const struct {
        const char* label;
        bool rastdumpSignalled;   ///< else gridload
        int sig;
        When when;
        bool readerFirst;
        std::string rastdumpEnds, gridloadEnds;
    } cases[] = {
        // Waiting in its open of the pipe: the sidecar it put there goes with it. A reader that
        // comes later waits the second it was given.
        {"rastdump at the pipe, alone", true, SIGINT, AtThePipe, false, died(SIGINT), exited(kFailed)},
        // strace sends the signal as the sidecar is put in place, before the pipe is opened.
        {"rastdump as its sidecar goes in, gridload waiting", true, SIGTERM, AtThePipe, true, died(SIGTERM),
         exited(kFailed)},
        {"rastdump midway, gridload first", true, SIGTERM, Midway, true, died(SIGTERM), exited(kFailed)},
        {"rastdump midway, rastdump first", true, SIGHUP, Midway, false, died(SIGHUP), exited(kFailed)},
        // A writer that comes later waits the second it was given.
        {"gridload at the pipe, alone", false, SIGTERM, AtThePipe, true, exited(kFailed), died(SIGTERM)},
        {"gridload midway, gridload first", false, SIGINT, Midway, true, exited(kFailed), died(SIGINT)},
        {"gridload midway, rastdump first", false, SIGTERM, Midway, false, exited(kFailed), died(SIGTERM)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const bool injected = c.rastdumpSignalled && c.when == AtThePipe && c.readerFirst;
        if (injected && strace.empty()) {
            std::cout << "[  SKIPPED ] " << c.label << ": strace is not installed\n";
            continue;
        }
        ScopedTempDir run;
        const std::string pipe = run.file("p.raw");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::vector<std::string> rd = naming(dump, pipe), gl = naming(load, pipe);
        gl.back() = run.file("p.hdf");
        // The one started after its partner went gets a short wait.
        const bool alone = c.when == AtThePipe && !injected;
        if (alone)
            (c.rastdumpSignalled ? gl : rd).push_back("--pipe-wait=1");
        std::string rdPath = RASTDUMP_PATH;
        if (injected) {
            rd = kit::straceArgv({"-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                  "inject=rename:signal=SIGTERM:when=1", RASTDUMP_PATH, rd[1], rd[2]});
            rdPath = strace;
        }
        std::unique_ptr<BackgroundProgram> writer, reader;
        auto startWriter = [&] { writer = std::make_unique<BackgroundProgram>(rdPath, rd); };
        auto startReader = [&] { reader = std::make_unique<BackgroundProgram>(GRIDLOAD_PATH, gl); };
        c.readerFirst ? startReader() : startWriter();
        BackgroundProgram& first = c.readerFirst ? *reader : *writer;
        ASSERT_TRUE(reachesPipe(first, pipe));
        if (alone) {
            // The first is signalled at the pipe; its partner comes only once it has ended.
            if (!c.readerFirst) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!kit::fileExists(run.file("p.raw.met")) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE(kit::fileExists(run.file("p.raw.met"))) << "rastdump put no sidecar beside the pipe";
            }
            ASSERT_TRUE(first.signal(c.sig));
            statusWithin(first, 20);
            EXPECT_EQ(run.entries(), std::vector<std::string>{"p.raw"}) << "left beside the pipe by the signal";
            const auto started = std::chrono::steady_clock::now();
            c.readerFirst ? startWriter() : startReader();
            BackgroundProgram& second = c.readerFirst ? *writer : *reader;
            EXPECT_EQ(outcome(statusWithin(second, 20)), c.readerFirst ? c.rastdumpEnds : c.gridloadEnds);
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_GE(took, std::chrono::seconds(1));
            EXPECT_LT(took, std::chrono::seconds(10));
            EXPECT_EQ(outcome(first.wait()), c.readerFirst ? c.gridloadEnds : c.rastdumpEnds);
        } else {
            c.readerFirst ? startWriter() : startReader();
            if (c.when == Midway) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (gridSoFar(run.path()) < (1 << 20) && reader->running() &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_TRUE((c.rastdumpSignalled ? *writer : *reader).signal(c.sig)) << "ended before the signal";
            }
            EXPECT_EQ(outcome(statusWithin(*writer, 20)), c.rastdumpEnds);
            EXPECT_EQ(outcome(statusWithin(*reader, 20)), c.gridloadEnds);
        }
        EXPECT_EQ(run.entries(), std::vector<std::string>{"p.raw"});
    }
}

// A partner that never comes: each program waits the time it was given, and says so.
TEST(Stream, APartnerThatNeverComesIsWaitedForAsLongAsGiven)
{
    ScopedTempDir src;
    kit::writeGeoTiff(src.file("scene.tif"), scene(1, 16, 2, 1));
    const struct {
        const char* label;
        std::string path;
        std::vector<std::string> argv;
        std::string reason;   // with the refusal's code and short name
        int seconds;
    } cases[] = {
        {"gridload", GRIDLOAD_PATH, {"gridload", "--pipe-wait=1", "{pipe}", "{hdf}"},
         "refused [4 raw]: no writer came to the pipe within 1 second", 1},
        {"rastdump", RASTDUMP_PATH, {"rastdump", "--pipe-wait", "2", src.file("scene.tif"), "{pipe}"},
         "refused [13 write]: no reader opened the pipe within 2 seconds", 2},
        // The deadline passes before the open starts.
        {"rastdump", RASTDUMP_PATH, {"rastdump", "--pipe-wait=0", src.file("scene.tif"), "{pipe}"},
         "refused [13 write]: no reader opened the pipe within 0 seconds", 0},
        {"gridload", GRIDLOAD_PATH, {"gridload", "--pipe-wait=0", "{pipe}", "{hdf}"},
         "refused [4 raw]: no writer came to the pipe within 0 seconds", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir run;
        const std::string pipe = run.file("p.raw");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        std::vector<std::string> argv = naming(c.argv, pipe);
        for (auto& a : argv)
            if (a == "{hdf}")
                a = run.file("p.hdf");
        const auto started = std::chrono::steady_clock::now();
        const auto r = runProgram(c.path, argv);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.err, c.label + std::string(": ") + pipe + ": " + c.reason + "\n");
        EXPECT_GE(took, std::chrono::seconds(c.seconds));
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(run.entries(), std::vector<std::string>{"p.raw"});
    }
}

// Two conversions into one pipe: the second finds the first's sidecar held, and refuses at
// once, leaving the first its reader. One that comes after the exchange has ended finds no
// reader, and waits only the time it was given.
TEST(Stream, ASecondWriterOfOnePipeNeitherMixesNorHangs)
{
    ScopedTempDir src, two;
    kit::writeGeoTiff(src.file("slow.tif"), slowScene());
    kit::writeGeoTiff(src.file("other.tif"), scene(3, 8, 1, 1));
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", src.file("slow.tif"), two.file("p.raw")}).status, 0);
    ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", two.file("p.raw"), two.file("p.hdf")}).status, 0);

    ScopedTempDir run;
    const std::string pipe = run.file("p.raw");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    BackgroundProgram first(RASTDUMP_PATH, {"rastdump", src.file("slow.tif"), pipe});
    ASSERT_TRUE(reachesPipe(first, pipe));
    BackgroundProgram reader(GRIDLOAD_PATH, {"gridload", pipe, run.file("p.hdf")});
    const auto second = runProgram(RASTDUMP_PATH, {"rastdump", src.file("other.tif"), pipe});
    EXPECT_EQ(second.status, kFailed);
    EXPECT_EQ(second.err, "rastdump: " + pipe + ": refused [13 write]: another conversion writes into this pipe\n");
    EXPECT_EQ(outcome(statusWithin(first, 60)), exited(0));
    EXPECT_EQ(outcome(statusWithin(reader, 60)), exited(0));
    EXPECT_TRUE(readFile(run.file("p.hdf")) == readFile(two.file("p.hdf"))) << "the grid is not the first's";

    const auto late = runProgram(RASTDUMP_PATH, {"rastdump", "--pipe-wait=1", src.file("other.tif"), pipe});
    EXPECT_EQ(late.status, kFailed);
    EXPECT_EQ(late.err, "rastdump: " + pipe + ": refused [13 write]: no reader opened the pipe within 1 second\n");
    EXPECT_EQ(run.entries(), (std::vector<std::string>{"p.hdf", "p.raw"}));
}
