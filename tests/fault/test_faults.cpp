// Faults from outside the programs: the disk fills up, the directory refuses writes, the
// TIFF is damaged, the raw file changes under gridload, a signal ends a run midway. In
// every case the run fails with exit status -1 (255) or dies by the signal, and the target
// names hold what an earlier run left there, byte for byte, and nothing else.
#include "files.h"
#include "geotiff_fixture.h"
#include "grid_codes.h"
#include "metadata.h"
#include "programs.h"
#include "rasters.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using kit::BackgroundProgram;
using kit::GeoTiffDesc;
using kit::readFile;
using kit::runProgram;
using kit::ScopedTempDir;
using kit::writeFile;

namespace {

const int kFailed = 255;   // exit status -1 as the shell sees it

// The files an earlier run left at the target names.
class EarlierRun {
public:
    EarlierRun(std::string dir, std::vector<std::string> names) : dir_(std::move(dir))
    {
        unsigned seed = 1;
        for (const auto& n : names) {
            files_[n] = "earlier " + n + "\n" + kit::patternBytes(6000, seed++);
            writeFile(dir_ + "/" + n, files_[n]);
        }
    }

    /// Expects the earlier files byte for byte, `inputs` unchanged in number, and
    /// nothing else in the directory but (when allowed) temporaries.
    void expectIntact(const std::string& label, const std::vector<std::string>& inputs = {},
                      bool temporariesMayRemain = false) const
    {
        for (const auto& [name, contents] : files_) {
            struct stat st;
            ASSERT_EQ(::stat((dir_ + "/" + name).c_str(), &st), 0) << label << ": " << name << " gone";
            EXPECT_TRUE(readFile(dir_ + "/" + name) == contents) << label << ": " << name << " changed";
        }
        std::vector<std::string> expected = inputs;
        for (const auto& f : files_)
            expected.push_back(f.first);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> found;
        for (const auto& n : kit::listDir(dir_))
            if (!(temporariesMayRemain && kit::isTemporary(n)))
                found.push_back(n);
        EXPECT_EQ(found, expected) << label;
    }

private:
    std::string dir_;
    std::map<std::string, std::string> files_;
};

/// A tmpfs of a few KiB mounted on `dir` for the object's life; needs root.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, int kib) : dir_(dir)
    {
        if (::geteuid() != 0) {
            reason_ = "mounting a small tmpfs needs root";
            return;
        }
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            reason_ = "cannot create the mount point: " + std::string(std::strerror(errno));
            return;
        }
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            reason_ = "mounting a tmpfs failed here: " + std::string(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

    /// Writes `name` until not one byte more fits on the disk.
    void fill(const std::string& name) const
    {
        int fd = ::open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string reason_;
};

GeoTiffDesc rgbDesc(uint32_t width, uint32_t height)
{
    GeoTiffDesc s;
    s.width = width;
    s.height = height;
    s.samples = 3;
    s.rowsPerStrip = 16;
    s.scale[0] = s.scale[1] = 0.01;   // keeps the largest raster here on the earth
    return s;
}

// A sidecar and raw file for gridload of width x height x band bytes.
void writeGridInput(const std::string& raw, int width, int height, int band)
{
    kit::writeRawAndSidecar(raw, kit::sampleMeta("grid", width, height, band, 2, numtype::UINT8),
                            kit::patternBytes(size_t(width) * height * band, 3));
}

} // namespace

// The disk fills up while the raw file is written, or is full from the start.
TEST(FaultFullDisk, RastdumpFailsAndKeepsTheEarlierFiles)
{
    static const struct {
        const char* label;
        bool fillFirst;
        bool toBSQ;
    } cases[] = {
        {"raw file does not fit", false, false},
        {"raw file does not fit, band-sequential", false, true},
        {"not even the sidecar fits", true, false},
    };
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rgbDesc(300, 200));   // 180000 bytes raw
    for (const auto& c : cases) {
        SmallDisk disk(dir.file("disk"), 96);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason() << "; the full-disk cases did not run";
        EarlierRun earlier(dir.file("disk"), {"out.raw", "out.raw.met"});
        if (c.fillFirst)
            disk.fill("filler");
        std::vector<std::string> argv = {"rastdump", dir.file("in.tif"), dir.file("disk/out.raw")};
        if (c.toBSQ)
            argv.insert(argv.begin() + 1, "--convert-to-BSQ");
        auto r = runProgram(RASTDUMP_PATH, argv);
        EXPECT_EQ(r.status, kFailed) << c.label << "\n" << r.err;
        earlier.expectIntact(c.label, c.fillFirst ? std::vector<std::string>{"filler"}
                                                  : std::vector<std::string>{});
    }
}

TEST(FaultFullDisk, GridloadFailsAndKeepsTheEarlierFile)
{
    static const struct {
        const char* label;
        bool fillFirst;
    } cases[] = {
        {"grid does not fit", false},
        {"disk full from the start", true},
    };
    ScopedTempDir dir;
    writeGridInput(dir.file("in.raw"), 256, 256, 2);   // 131072 bytes
    for (const auto& c : cases) {
        SmallDisk disk(dir.file("disk"), 96);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason() << "; the full-disk cases did not run";
        EarlierRun earlier(dir.file("disk"), {"out.hdf"});
        if (c.fillFirst)
            disk.fill("filler");
        auto r = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("disk/out.hdf")});
        EXPECT_EQ(r.status, kFailed) << c.label << "\n" << r.out << r.err;
        earlier.expectIntact(c.label, c.fillFirst ? std::vector<std::string>{"filler"}
                                                  : std::vector<std::string>{});
    }
}

// A sidecar that claims far more than the raw file holds is refused for the short raw file,
// without first setting aside room for a raster that is not there.
TEST(FaultFullDisk, GridloadReportsTheShortRawFileNotTheDisk)
{
    ScopedTempDir dir;
    writeGridInput(dir.file("in.raw"), 256, 256, 2);
    Metadata huge(dir.file("in.raw"));
    huge.height = 4096;   // 2 MiB claimed, 128 KiB there
    ASSERT_TRUE(huge.write(dir.file("in.raw.met")));
    SmallDisk disk(dir.file("disk"), 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason() << "; the full-disk cases did not run";
    EarlierRun earlier(dir.file("disk"), {"out.hdf"});
    auto r = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("disk/out.hdf")});
    EXPECT_EQ(r.status, kFailed);
    EXPECT_NE(r.out.find("holds 131072 bytes, fewer than the 2097152 bytes"), std::string::npos) << r.out;
    earlier.expectIntact("short raw file");
}

// Disks from too small for the raster to roomy enough for everything: wherever the space
// runs out (in the field, or in what HDF4 writes while closing, where it used to abort),
// the run fails cleanly or writes the complete file.
TEST(FaultFullDisk, GridloadNeverAbortsWhateverRoomIsLeft)
{
    ScopedTempDir dir;
    writeGridInput(dir.file("in.raw"), 256, 256, 2);   // 131072 bytes; the file is ~166000
    std::vector<int> sizesKib;
    for (int kib = 128; kib <= 200; kib += 4)
        sizesKib.push_back(kib);
    for (int kib = 256; kib <= 1344; kib += 64)
        sizesKib.push_back(kib);
    int failed = 0, written = 0;
    for (int kib : sizesKib) {
        const std::string label = std::to_string(kib) + " KiB disk";
        SmallDisk disk(dir.file("disk"), kib);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason() << "; the full-disk cases did not run";
        EarlierRun earlier(dir.file("disk"), {"out.hdf"});
        auto r = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("disk/out.hdf")});
        if (r.status == 0) {
            ++written;
            EXPECT_EQ(readFile(dir.file("disk/out.hdf")).compare(0, 4, "\x0e\x03\x13\x01"), 0) << label;
            EXPECT_EQ(kit::listDir(dir.file("disk")), std::vector<std::string>{"out.hdf"}) << label;
        } else {
            ++failed;
            EXPECT_EQ(r.status, kFailed) << label << "\n" << r.out << r.err;
            earlier.expectIntact(label);
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(written, 0);
}

// Root is not bound by permissions; it runs the programs without the capabilities that
// override them.
TEST(FaultReadOnlyDirectory, BothProgramsFailAndKeepTheEarlierFiles)
{
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root and setpriv (util-linux) is missing to drop "
                            "CAP_DAC_OVERRIDE; the read-only directory case did not run";
        prefix = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    }
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rgbDesc(40, 30));
    writeGridInput(dir.file("in.raw"), 40, 30, 3);
    ASSERT_EQ(::mkdir(dir.file("ro").c_str(), 0755), 0);
    EarlierRun earlier(dir.file("ro"), {"out.raw", "out.raw.met", "out.hdf"});
    ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);

    const struct {
        const char* label;
        std::string program;
        std::vector<std::string> args;
    } cases[] = {
        {"rastdump", RASTDUMP_PATH, {dir.file("in.tif"), dir.file("ro/out.raw")}},
        {"rastdump band-sequential", RASTDUMP_PATH,
         {"--convert-to-BSQ", dir.file("in.tif"), dir.file("ro/out.raw")}},
        {"gridload", GRIDLOAD_PATH, {dir.file("in.raw"), dir.file("ro/out.hdf")}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = prefix;
        argv.push_back(c.program);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = prefix.empty() ? runProgram(c.program, argv)
                                : runProgram(prefix[0], argv);
        EXPECT_EQ(r.status, kFailed) << c.label << "\n" << r.out << r.err;
        earlier.expectIntact(c.label);
    }
}

namespace {

// Overwrites the second half of the middle strip's (or tile's) stored data with `fill`.
void damageMiddleBlock(const std::string& path, char fill)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const bool tiled = TIFFIsTiled(tif);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts));
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    ASSERT_GE(blocks, 3u);
    const uint64_t offset = offsets[blocks / 2], count = counts[blocks / 2];
    TIFFClose(tif);
    ASSERT_GE(count, 4u);

    std::string bytes = readFile(path);
    ASSERT_LE(offset + count, bytes.size());
    std::fill(bytes.begin() + static_cast<long>(offset + count / 2),
              bytes.begin() + static_cast<long>(offset + count), fill);
    writeFile(path, bytes);
}

} // namespace

// The TIFF's directory is sound but the data of one strip in the middle is not: the
// conversion has begun writing when the decoder fails.
TEST(FaultDamagedTiff, StripDataDamagedHalfwayFailsWithoutOutput)
{
    static const struct {
        const char* label;
        bool tiled;
        uint16_t planar;
        uint16_t compression;
        char fill;
    } cases[] = {
        {"deflate strips, 0xFF", false, 1, COMPRESSION_ADOBE_DEFLATE, '\xff'},
        {"deflate strips, zeros", false, 1, COMPRESSION_ADOBE_DEFLATE, '\0'},
        {"deflate separate planes", false, 2, COMPRESSION_ADOBE_DEFLATE, '\xff'},
        {"deflate tiles", true, 1, COMPRESSION_ADOBE_DEFLATE, '\xff'},
        {"LZW strips", false, 1, COMPRESSION_LZW, '\xff'},
    };
    for (const auto& c : cases) {
        ScopedTempDir dir;
        GeoTiffDesc s = rgbDesc(200, 160);
        s.tiled = c.tiled;
        s.tileWidth = s.tileHeight = 64;
        s.planar = c.planar;
        s.compression = c.compression;
        kit::writeGeoTiff(dir.file("in.tif"), s);
        damageMiddleBlock(dir.file("in.tif"), c.fill);
        EarlierRun earlier(dir.path(), {"out.raw", "out.raw.met"});
        for (bool toBSQ : {false, true}) {
            const std::string label = std::string(c.label) + (toBSQ ? ", band-sequential" : "");
            std::vector<std::string> argv = {"rastdump", dir.file("in.tif"), dir.file("out.raw")};
            if (toBSQ)
                argv.insert(argv.begin() + 1, "--convert-to-BSQ");
            auto r = runProgram(RASTDUMP_PATH, argv);
            EXPECT_EQ(r.status, kFailed) << label;
            earlier.expectIntact(label, {"in.tif"});
        }
    }
}

namespace {

/// Holds a write lease on a file: another process's open() of it waits until release(),
/// so that the test can change files at exactly that moment.
class OpenGate {
public:
    explicit OpenGate(const std::string& path)
    {
        // The break of a lease is announced with SIGIO, which would end this process; the
        // gate polls for it instead.
        previousSigio_ = ::signal(SIGIO, SIG_IGN);
        fd_ = ::open(path.c_str(), O_RDWR);
        if (fd_ < 0 || ::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0)
            reason_ = "cannot take a lease on " + path + ": " + std::strerror(errno);
    }
    ~OpenGate()
    {
        release();
        ::signal(SIGIO, previousSigio_);
    }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    const std::string& reason() const { return reason_; }

    /// True once another process's open() waits for the lease.
    bool waitForOpen(BackgroundProgram& program)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && program.running()) {
            if (::fcntl(fd_, F_GETLEASE) != F_WRLCK)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    /// Cuts the file to `length` bytes through the gate's own descriptor (a truncate by
    /// name would wait for the lease like anyone else).
    bool truncate(off_t length) { return ::ftruncate(fd_, length) == 0; }

    void release()
    {
        if (fd_ < 0)
            return;
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string reason_;
    sighandler_t previousSigio_;
};

} // namespace

// gridload has read the sidecar (or is opening the raw file) when the raw file goes away
// or is cut short: what it would write no longer matches the sidecar.
TEST(FaultRawFileChanges, VanishedOrTruncatedRawFileFailsWithoutOutput)
{
    const long rawBytes = 64 * 48 * 2;
    const std::string shortRaw = " bytes, fewer than the " + std::to_string(rawBytes) +
                                 " bytes of the raster.";
    const struct {
        const char* label;
        const char* gateOn;    // the file whose opening triggers the change
        long truncateTo;       // -1: remove the raw file
        std::string reason;    // in the last line gridload prints
    } cases[] = {
        {"removed after the sidecar was read", "in.raw.met", -1, "Failed to open binary file"},
        {"cut to half after the sidecar was read", "in.raw.met", rawBytes / 2,
         std::to_string(rawBytes / 2) + shortRaw},
        {"cut to half as it is opened", "in.raw", rawBytes / 2, std::to_string(rawBytes / 2) + shortRaw},
        {"emptied as it is opened", "in.raw", 0, "0" + shortRaw},
    };
    for (const auto& c : cases) {
        ScopedTempDir dir;
        writeGridInput(dir.file("in.raw"), 64, 48, 2);
        EarlierRun earlier(dir.path(), {"out.hdf"});
        const std::string log = dir.path() + "-stdout";
        OpenGate gate(dir.file(c.gateOn));
        if (!gate.reason().empty())
            GTEST_SKIP() << gate.reason() << "; the changing raw file cases did not run";

        BackgroundProgram gridload(GRIDLOAD_PATH,
                                   {"gridload", dir.file("in.raw"), dir.file("out.hdf")}, log);
        ASSERT_TRUE(gate.waitForOpen(gridload)) << c.label << ": " << c.gateOn << " never opened";
        if (c.truncateTo < 0) {
            ASSERT_EQ(::unlink(dir.file("in.raw").c_str()), 0);
        } else if (std::string(c.gateOn) == "in.raw") {
            ASSERT_TRUE(gate.truncate(c.truncateTo));
        } else {
            ASSERT_EQ(::truncate(dir.file("in.raw").c_str(), c.truncateTo), 0);
        }
        gate.release();

        const int status = gridload.wait();
        const std::string printed = readFile(log);
        ::unlink(log.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFailed) << c.label << " " << status;
        EXPECT_NE(printed.find(c.reason), std::string::npos) << c.label << ": " << printed;
        std::vector<std::string> inputs = {"in.raw.met"};
        if (c.truncateTo >= 0)
            inputs.push_back("in.raw");
        earlier.expectIntact(c.label, inputs);
    }
}

namespace {

// Size of the temporary in `dir` whose name starts with `prefix`, or -1 when there is none;
// for a private directory (gridload's), the size of the file in it.
off_t temporarySize(const std::string& dir, const std::string& prefix)
{
    for (const auto& n : kit::listDir(dir)) {
        struct stat st;
        std::string path = dir + "/" + n;
        if (n.compare(0, prefix.size(), prefix) != 0 || !kit::isTemporary(n) || ::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const auto inside = kit::listDir(path);
            if (inside.empty() || ::stat((path + "/" + inside.front()).c_str(), &st) != 0)
                return 0;
        }
        return st.st_size;
    }
    return -1;
}

// Waits until the program has at least `bytes` bytes in a temporary whose name starts with
// `prefix`.
bool waitForPartialOutput(BackgroundProgram& program, const std::string& dir, const std::string& prefix,
                          off_t bytes = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        if (temporarySize(dir, prefix) >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

const struct SignalCase {
    int sig;
    const char* name;
    bool temporariesMayRemain;   // nothing can clean up after SIGKILL
} kSignals[] = {
    {SIGKILL, "SIGKILL", true},
    {SIGTERM, "SIGTERM", false},
    {SIGINT, "SIGINT", false},
    {SIGHUP, "SIGHUP", false},
};

} // namespace

// A large conversion ended by a signal while its output is half written.
TEST(FaultSignal, RastdumpEndedMidwayLeavesTheEarlierFiles)
{
    ScopedTempDir dir;
    GeoTiffDesc s = rgbDesc(4000, 3000);   // 36 MB of samples
    // Compressed, so that the conversion decodes for a while: uncompressed strips go out in
    // one in-kernel copy, which leaves no time to interrupt it before the renames.
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    kit::writeGeoTiff(dir.file("in.tif"), s);
    EarlierRun earlier(dir.path(), {"out.raw", "out.raw.met"});
    for (const auto& c : kSignals) {
        for (bool toBSQ : {false, true}) {
            const std::string label = std::string(c.name) + (toBSQ ? ", band-sequential" : "");
            std::vector<std::string> argv = {"rastdump", dir.file("in.tif"), dir.file("out.raw")};
            if (toBSQ)
                argv.insert(argv.begin() + 1, "--convert-to-BSQ");
            BackgroundProgram rastdump(RASTDUMP_PATH, argv);
            ASSERT_TRUE(waitForPartialOutput(rastdump, dir.path(), ".out.raw.tmp-"))
                << label << ": finished before it could be interrupted";
            ASSERT_TRUE(rastdump.signal(c.sig)) << label;
            const int status = rastdump.wait();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << label << " " << status;
            earlier.expectIntact(label, {"in.tif"}, c.temporariesMayRemain);
            kit::removeTemporaries(dir.path());
        }
    }
}

TEST(FaultSignal, GridloadEndedMidwayLeavesTheEarlierFile)
{
    ScopedTempDir dir;
    writeGridInput(dir.file("in.raw"), 4096, 4096, 2);   // 32 MB
    EarlierRun earlier(dir.path(), {"out.hdf"});
    for (const auto& c : kSignals) {
        BackgroundProgram gridload(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("out.hdf")});
        ASSERT_TRUE(waitForPartialOutput(gridload, dir.path(), ".out.hdf.tmp-"))
            << c.name << ": finished before it could be interrupted";
        ASSERT_TRUE(gridload.signal(c.sig)) << c.name;
        const int status = gridload.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name << " " << status;
        earlier.expectIntact(c.name, {"in.raw", "in.raw.met"}, c.temporariesMayRemain);
        kit::removeTemporaries(dir.path());
    }
}

namespace {

// Runs `argv` with its standard output a pipe whose reading end is closed, as in
// `gridload a.raw a.hdf | true` once true has ended; returns the wait status.
int runIntoClosedPipe(const std::string& path, const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Made in the child, so that no other process holds the reading end.
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(126);
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(path.c_str(), args.data());
        ::_exit(127);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

// gridload's first line meets a closed standard output once its temporary exists: SIGPIPE
// ends the run, and takes the temporary with it.
TEST(FaultSignal, GridloadWithNoReaderOfItsOutputLeavesNoTemporary)
{
    ScopedTempDir dir;
    writeGridInput(dir.file("in.raw"), 64, 48, 2);
    EarlierRun earlier(dir.path(), {"out.hdf"});
    const int status = runIntoClosedPipe(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("out.hdf")});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    earlier.expectIntact("no reader", {"in.raw", "in.raw.met"});
}

// HDF-EOS2 keeps large buffers on the stack: under a small stack limit it faults once the
// temporary exists. Limits from too small to start to large enough to finish: every run
// finishes, or dies without leaving anything behind.
TEST(FaultSignal, GridloadOnASmallStackLeavesNoTemporary)
{
    ScopedTempDir dir;
    writeGridInput(dir.file("in.raw"), 64, 48, 2);
    const std::string created = "buffer size : " + std::to_string(64 * 48 * 2) + "\n";
    bool faultedWithTemporary = false, finished = false;
    for (int kib = 32; kib <= 4096 && !finished; kib += 16) {
        const std::string label = "stack of " + std::to_string(kib) + " KiB";
        EarlierRun earlier(dir.path(), {"out.hdf"});
        auto r = runProgram("/bin/sh", {"sh", "-c", "ulimit -s " + std::to_string(kib) + "; exec \"$0\" \"$@\"",
                                        GRIDLOAD_PATH, dir.file("in.raw"), dir.file("out.hdf")});
        if (r.status == 0) {
            finished = true;
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met", "out.hdf"})) << label;
            continue;
        }
        earlier.expectIntact(label, {"in.raw", "in.raw.met"});
        kit::removeTemporaries(dir.path());
        faultedWithTemporary = faultedWithTemporary || r.out == created;
    }
    EXPECT_TRUE(faultedWithTemporary) << "no limit let gridload create its temporary and then fault";
    EXPECT_TRUE(finished) << "no limit let gridload finish";
}

namespace {

// Disk space allocated to the temporary in `dir` whose name starts with `prefix` (the file
// in a private directory), or -1 when there is none.
off_t temporaryAllocation(const std::string& dir, const std::string& prefix)
{
    for (const auto& n : kit::listDir(dir)) {
        if (n.compare(0, prefix.size(), prefix) != 0 || !kit::isTemporary(n))
            continue;
        struct stat st;
        const auto inside = kit::listDir(dir + "/" + n);
        const std::string file = dir + "/" + n + (inside.empty() ? "" : "/" + inside.front());
        return ::stat(file.c_str(), &st) == 0 ? st.st_blocks * 512 : 0;
    }
    return -1;
}

} // namespace

// SIGKILL (the out-of-memory killer's) leaves the temporary with the disk space set aside for
// it. The next run of the same target removes it, since no live writer holds its lock: on a
// disk that holds one reservation and not two, it then succeeds where it found no room. The
// run is stopped once its space is set aside, then killed.
TEST(FaultSignal, NextRunRemovesWhatAKilledRunLeft)
{
    ScopedTempDir dir;
    const int width = 4096, height = 4096, band = 4;   // 64 MiB, reserved with 1 MiB more
    const off_t raster = off_t(width) * height * band;
    writeGridInput(dir.file("in.raw"), width, height, band);
    SmallDisk disk(dir.file("disk"), 112 * 1024);
    const std::string out = dir.file("disk");
    if (!disk.mounted()) {
        std::cout << "[  NOTE    ] " << disk.reason() << "; the killed run's temporary is only looked for\n";
        ::mkdir(out.c_str(), 0755);
    }
    bool killed = false;
    for (int attempt = 0; attempt < 10 && !killed; ++attempt) {
        kit::removeTemporaries(out);
        BackgroundProgram gridload(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), out + "/out.hdf"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gridload.running() && temporaryAllocation(out, ".out.hdf.tmp-") < raster &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (!gridload.signal(SIGSTOP))
            continue;   // finished first
        killed = temporaryAllocation(out, ".out.hdf.tmp-") >= raster && gridload.signal(SIGKILL);
        gridload.signal(SIGKILL);
        gridload.wait();
    }
    ASSERT_TRUE(killed) << "no run could be stopped with its space set aside";
    EarlierRun earlier(out, {"out.hdf"});

    auto r = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), out + "/out.hdf"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(kit::listDir(out), std::vector<std::string>{"out.hdf"});
}

// The raw file is cut short while gridload is in the middle of the field, after it has
// checked the file's size: the read of the next slab fails, and the run with it.
TEST(FaultRawFileChanges, RawFileCutShortMidwayFailsWithoutOutput)
{
    const int width = 4096, height = 4096, band = 3;   // 48 MiB, some fifty slabs
    const off_t raster = off_t(width) * height * band;
    ScopedTempDir dir;
    const std::string log = dir.path() + "-stdout";
    bool cut = false;
    // The run is stopped once an eighth of the field is out, and the raw file cut below what
    // it has read; a run that got near its end before it stopped, or ended, is tried again.
    for (int attempt = 0; attempt < 10 && !cut; ++attempt) {
        writeGridInput(dir.file("in.raw"), width, height, band);
        EarlierRun earlier(dir.path(), {"out.hdf"});
        BackgroundProgram gridload(GRIDLOAD_PATH,
                                   {"gridload", dir.file("in.raw"), dir.file("out.hdf")}, log);
        if (!waitForPartialOutput(gridload, dir.path(), ".out.hdf.tmp-", raster / 8) ||
            !gridload.signal(SIGSTOP)) {
            gridload.wait();
            continue;
        }
        const off_t written = temporarySize(dir.path(), ".out.hdf.tmp-");
        if (written < 0 || written > raster / 4 * 3) {
            gridload.signal(SIGKILL);
            gridload.wait();
            kit::removeTemporaries(dir.path());
            continue;
        }
        ASSERT_EQ(::truncate(dir.file("in.raw").c_str(), raster / 16), 0);
        cut = true;
        ASSERT_TRUE(gridload.signal(SIGCONT));
        const int status = gridload.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFailed) << status;
        EXPECT_EQ(readFile(log), "buffer size : " + std::to_string(raster) +
                                     "\nFailed to Writing data field grid\n");
        earlier.expectIntact("raw file cut short midway", {"in.raw", "in.raw.met"});
    }
    ::unlink(log.c_str());
    EXPECT_TRUE(cut) << "every run ended or was near its end before it could be stopped";
}

// On a file system that cannot set space aside, the disk fills up in the middle of the
// field: the write fails there, and no half-written grid remains. The library is made to
// see such a file system by a preloaded fallocate that is not supported.
TEST(FaultFullDisk, GridloadFillsTheDiskMidwayWithoutAReservation)
{
    ScopedTempDir dir;
    const int width = 2048, height = 2048, band = 3;   // 12 MiB, a dozen slabs
    writeGridInput(dir.file("in.raw"), width, height, band);
    SmallDisk disk(dir.file("disk"), 5 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason() << "; the full-disk cases did not run";
    EarlierRun earlier(dir.file("disk"), {"out.hdf"});
    std::string env = "LD_PRELOAD=" NO_FALLOCATE_PATH " ";
#ifdef PROGRAMS_SANITIZED
    // The sanitizer's runtime is then no longer the first library loaded.
    env += "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
#endif
    auto r = runProgram("/bin/sh", {"sh", "-c", env + "exec \"$0\" \"$@\"", GRIDLOAD_PATH,
                                    dir.file("in.raw"), dir.file("disk/out.hdf")});
    EXPECT_EQ(r.status, kFailed) << r.err;
    EXPECT_EQ(r.out, "buffer size : " + std::to_string(width * height * band) +
                         "\nFailed to Writing data field grid\n");
    earlier.expectIntact("disk full midway");
}

namespace {

// Two GeoTIFFs of the same size and kind, with other pixels and other corners: their pairs mix
// without a difference in size.
void writeTwoRasters(const ScopedTempDir& dir)
{
    GeoTiffDesc a = rgbDesc(40, 30), b = rgbDesc(40, 30);
    b.pixels = kit::patternBytes(size_t(40) * 30 * 3, 77);
    b.tiepoint[3] += 5;
    kit::writeGeoTiff(dir.file("a.tif"), a);
    kit::writeGeoTiff(dir.file("b.tif"), b);
}

// The process `parent` started (strace's tracee), or -1.
pid_t onlyChild(pid_t parent)
{
    const std::string children = readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
}

const std::string kMismatch = "does not match its sidecar.\n";

} // namespace

// Two conversions to one raw name, each moving its raw file and then its sidecar into place:
// the first is stopped between its two renames (strace stops it as its first returns) while
// the second runs whole, and then goes on. Its sidecar now lies beside the second's raw file;
// the grid of that pair would bear one raster's name and corners and hold the other's pixels.
TEST(FaultMixedPairs, ConversionsOfOneRawNameInterleaved)
{
    const std::string strace = kit::findOnPath("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace); the interleaved conversions did not run";
    ScopedTempDir dir;
    writeTwoRasters(dir);
    // strace notes the stop in its log once the conversion has stopped (its state alone would
    // also show the brief stops at every system call a tracer makes).
    const std::string log = dir.path() + "-trace";
    BackgroundProgram first(strace, kit::straceArgv({"-f", "-qq", "-o", log, "-e", "trace=rename", "-e",
                                                "inject=rename:signal=SIGSTOP:when=1", RASTDUMP_PATH,
                                                dir.file("a.tif"), dir.file("out.raw")}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (first.running() && std::chrono::steady_clock::now() < deadline &&
           !(kit::fileExists(log) && readFile(log).find("--- stopped by SIGSTOP ---") != std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t converter = onlyChild(first.pid());
    ASSERT_TRUE(first.running() && converter > 0) << "the first conversion did not stop between its renames";
    ASSERT_TRUE(kit::fileExists(dir.file("out.raw")));
    ASSERT_FALSE(kit::fileExists(dir.file("out.raw.met")));

    auto second = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("b.tif"), dir.file("out.raw")});
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(::kill(converter, SIGCONT), 0);
    ASSERT_EQ(first.wait(), 0);
    ::unlink(log.c_str());

    EarlierRun earlier(dir.path(), {"out.hdf"});
    auto r = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("out.raw"), dir.file("out.hdf")});
    EXPECT_EQ(r.status, kFailed) << r.out;
    EXPECT_NE(r.out.find(kMismatch), std::string::npos) << r.out;
    earlier.expectIntact("interleaved conversions", {"a.tif", "b.tif", "out.raw", "out.raw.met"});
}

// gridload has opened the sidecar when a conversion replaces the pair with another raster's of
// the same size; the raw file it opens next is the new one.
TEST(FaultMixedPairs, PairReplacedWhileGridloadReadsIt)
{
    ScopedTempDir dir;
    writeTwoRasters(dir);
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("a.tif"), dir.file("in.raw")}).status, 0);
    EarlierRun earlier(dir.path(), {"out.hdf"});
    const std::string log = dir.path() + "-stdout";
    OpenGate gate(dir.file("in.raw.met"));
    if (!gate.reason().empty())
        GTEST_SKIP() << gate.reason() << "; the replaced pair case did not run";
    BackgroundProgram gridload(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("out.hdf")}, log);
    ASSERT_TRUE(gate.waitForOpen(gridload)) << "the sidecar was never opened";
    auto replace = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("b.tif"), dir.file("in.raw")});
    ASSERT_EQ(replace.status, 0) << replace.err;
    gate.release();

    const int status = gridload.wait();
    const std::string printed = readFile(log);
    ::unlink(log.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFailed) << status << " " << printed;
    EXPECT_NE(printed.find(kMismatch), std::string::npos) << printed;
    earlier.expectIntact("pair replaced", {"a.tif", "b.tif", "in.raw", "in.raw.met"});
}

namespace {

// The calls of `trace` (strace -y output) whose text contains `needle`, by line number.
std::vector<size_t> linesWith(const std::vector<std::string>& trace, const std::string& needle)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].find(needle) != std::string::npos)
            at.push_back(i);
    return at;
}

} // namespace

// A power loss right after a rename can leave the new name on an empty file (ext4 with
// data=writeback, XFS): with --fsync each output reaches the disk before its rename, and the
// rename before the run ends (fsync of the file, then of its directory). Without it nothing is
// synced, which is the default for its cost (docs/reliability.md).
TEST(FaultPowerLoss, WithFsyncEveryOutputIsSyncedBeforeAndAfterItsRename)
{
    const std::string strace = kit::findOnPath("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace); the sync order was not checked";
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rgbDesc(40, 30));
    const struct {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        size_t renames;
    } cases[] = {
        {"rastdump", RASTDUMP_PATH, {"--fsync", dir.file("in.tif"), dir.file("out.raw")}, 2},
        {"gridload", GRIDLOAD_PATH, {"--fsync", dir.file("out.raw"), dir.file("out.hdf")}, 1},
        {"rastdump without --fsync", RASTDUMP_PATH, {dir.file("in.tif"), dir.file("out.raw")}, 2},
        {"gridload without --fsync", GRIDLOAD_PATH, {dir.file("out.raw"), dir.file("out.hdf")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string log = dir.path() + "-trace";
        std::vector<std::string> argv = kit::straceArgv({"-y", "-o", log, "-e", "trace=fsync,fdatasync,rename", c.program});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = runProgram(strace, argv);
        const std::vector<std::string> trace = kit::readLines(log);
        ::unlink(log.c_str());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::vector<size_t> renames = linesWith(trace, "rename(");
        ASSERT_EQ(renames.size(), c.renames);
        const bool durable = c.args.front() == "--fsync";
        if (!durable) {
            EXPECT_TRUE(linesWith(trace, "sync(").empty());
            continue;
        }
        for (size_t at : renames) {
            const std::string& call = trace[at];
            const size_t from = call.find('"') + 1, to = call.find("\", \"") + 4;
            const std::string temp = call.substr(from, call.find('"', from) - from);
            const std::string target = call.substr(to, call.find('"', to) - to);
            const std::vector<size_t> before = linesWith(trace, "<" + temp + ">");
            const std::vector<size_t> after = linesWith(trace, "<" + target.substr(0, target.rfind('/')) + ">");
            EXPECT_TRUE(!before.empty() && before.front() < at) << temp << " not synced before its rename";
            EXPECT_TRUE(!after.empty() && after.back() > at) << "the directory not synced after " << call;
        }
    }
}

namespace {

// Waits until the program strace runs (its log in `log`) has stopped by SIGSTOP, and returns
// its process id; -1 when it did not stop within a minute. strace notes the stop in its log
// once the program has stopped (its state alone would also show the brief stops at every
// system call a tracer makes).
pid_t waitForTracedStop(BackgroundProgram& strace, const std::string& log)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (strace.running() && std::chrono::steady_clock::now() < deadline &&
           !(kit::fileExists(log) && readFile(log).find("--- stopped by SIGSTOP ---") != std::string::npos))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return strace.running() ? onlyChild(strace.pid()) : -1;
}

// Waits at most `seconds` for the end of `program` and returns its wait status; kills it and
// returns -1 when it has not ended by then.
int statusWithin(BackgroundProgram& program, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (program.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (program.running()) {
        program.signal(SIGKILL);
        program.wait();
        return -1;
    }
    return program.wait();
}

} // namespace

// Two runs of one output at once: the second's clean-up finds the first's private directory
// made and not yet locked (strace stops the first right after its mkdir), takes it for
// abandoned and removes it. The first, finding its directory gone, makes another.
TEST(FaultConcurrentRuns, PrivateDirectoryRemovedBeforeItsLockIsMadeAgain)
{
    const std::string strace = kit::findOnPath("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace); the concurrent runs did not run";
    ScopedTempDir dir;
    writeGridInput(dir.file("in.raw"), 64, 48, 2);
    const std::string log = dir.path() + "-trace";
    BackgroundProgram first(strace, kit::straceArgv({"-f", "-qq", "-o", log, "-e", "trace=mkdir,mkdirat", "-e",
                                                     "inject=mkdir,mkdirat:signal=SIGSTOP:when=1", GRIDLOAD_PATH,
                                                     dir.file("in.raw"), dir.file("out.hdf")}));
    const pid_t loader = waitForTracedStop(first, log);
    ASSERT_GT(loader, 0) << "the first run did not stop after its mkdir";
    std::vector<std::string> made;
    for (const auto& n : dir.entries())
        if (kit::isTemporary(n))
            made.push_back(n);
    ASSERT_EQ(made.size(), 1u) << "no private directory of the first run";

    auto second = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("out.hdf")});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    ASSERT_EQ(::kill(loader, SIGCONT), 0);
    const int status = first.wait();
    ::unlink(log.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met", "out.hdf"}));
}

// With --fsync, a sync can fail before a rename (the target is kept: 255) or after it (the
// output is in place and complete, but may not survive a power loss: status 1, and it says
// so). A failed rename of rastdump's sidecar undoes that of its raw file, so that 255 always
// means the targets are as they were.
TEST(FaultPowerLoss, FailedSyncOrRenameTellsWhetherTheOutputsMoved)
{
    const std::string strace = kit::findOnPath("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace); the failing syncs were not tried";
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rgbDesc(40, 30));
    ASSERT_EQ(::mkdir(dir.file("ref").c_str(), 0755), 0);
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("ref/out.raw")}).status, 0);
    ASSERT_EQ(runProgram(GRIDLOAD_PATH, {"gridload", dir.file("ref/out.raw"), dir.file("ref/out.hdf")}).status, 0);
    const std::string out = dir.file("out");
    const std::vector<std::string> pair = {"out.raw", "out.raw.met"}, grid = {"out.hdf"};
    const std::string dump = RASTDUMP_PATH, load = GRIDLOAD_PATH;
    const std::vector<std::string> dumpArgs = {dir.file("in.tif"), out + "/out.raw"};
    const std::vector<std::string> loadArgs = {dir.file("ref/out.raw"), out + "/out.hdf"};
    const struct {
        const char* label;
        std::string program;
        std::vector<std::string> options;   ///< strace's, and the program's own before its names
        std::vector<std::string> targets;
        bool earlier;                       ///< earlier files at the targets
        int status;
        bool moved;                         ///< the new outputs in place, else the earlier ones
        const char* says;                   ///< on standard error
    } cases[] = {
        {"rastdump, its raw file's sync fails", dump,
         {"-P", out + "/.out.raw.tmp-00000000", "-e", "inject=fsync:error=EIO", "--", dump, "--fsync"},
         pair, true, kFailed, false, "Input/output error"},
        {"rastdump, its sidecar's sync fails", dump,
         {"-P", out + "/.out.raw.met.tmp-00000000", "-e", "inject=fsync:error=EIO", "--", dump, "--fsync"},
         pair, true, kFailed, false, "Input/output error"},
        {"rastdump, the sync of its directory fails", dump,
         {"-P", out, "-e", "inject=fsync:error=EIO", "--", dump, "--fsync"},
         pair, true, 1, true, "in place with its sidecar, but not synced to the disk: Input/output error"},
        {"rastdump, its sidecar's rename fails", dump, {"-e", "inject=rename:error=EIO:when=2", "--", dump},
         pair, true, kFailed, false, "Input/output error"},
        {"rastdump, its sidecar's rename fails, no earlier pair", dump,
         {"-e", "inject=rename:error=EIO:when=2", "--", dump}, pair, false, kFailed, false, "Input/output error"},
        {"gridload, its grid's sync fails", load,
         {"-P", out + "/.out.hdf.tmp-00000000/out.hdf", "-e", "inject=fsync:error=EIO", "--", load, "--fsync"},
         grid, true, kFailed, false, "Input/output error"},
        {"gridload, the sync of its directory fails", load,
         {"-P", out, "-e", "inject=fsync:error=EIO", "--", load, "--fsync"},
         grid, true, 1, true, "in place, but not synced to the disk: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        std::unique_ptr<EarlierRun> earlier;
        if (c.earlier)
            earlier = std::make_unique<EarlierRun>(out, c.targets);
        std::vector<std::string> argv = kit::straceArgv({"-qq", "-o", "/dev/null"});
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const auto& names = c.program == dump ? dumpArgs : loadArgs;
        argv.insert(argv.end(), names.begin(), names.end());
        auto r = runProgram(strace, argv);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.moved) {
            for (const auto& t : c.targets)
                EXPECT_TRUE(readFile(out + "/" + t) == readFile(dir.file("ref/" + t))) << t << " is not the new one";
            EXPECT_EQ(kit::listDir(out), c.targets);
        } else if (earlier) {
            earlier->expectIntact(c.label);
        } else {
            EXPECT_TRUE(kit::listDir(out).empty());
        }
        kit::removeTemporaries(out);
        for (const auto& n : kit::listDir(out))
            ::unlink((out + "/" + n).c_str());
        ASSERT_EQ(::rmdir(out.c_str()), 0);
    }
}

// SIGKILL cannot be held back: between rastdump's two renames, it leaves the new raw file
// beside the earlier sidecar. The earlier raw file then lies whole under a temporary name of
// the target, so that the earlier pair can be put back; the next conversion to that name
// removes it.
TEST(FaultSignal, KilledBetweenRastdumpsRenamesLeavesTheEarlierPairRecoverable)
{
    const std::string strace = kit::findOnPath("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace); the kill between the renames was not tried";
    ScopedTempDir dir;
    writeTwoRasters(dir);
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("a.tif"), dir.file("out.raw")}).status, 0);
    const std::string earlierRaw = readFile(dir.file("out.raw")), earlierSidecar = readFile(dir.file("out.raw.met"));
    const std::string log = dir.path() + "-trace";
    BackgroundProgram second(strace, kit::straceArgv({"-qq", "-o", log, "-e", "trace=rename", "-e",
                                                      "inject=rename:signal=SIGSTOP:when=1", RASTDUMP_PATH,
                                                      dir.file("b.tif"), dir.file("out.raw")}));
    const pid_t converter = waitForTracedStop(second, log);
    ASSERT_GT(converter, 0) << "the conversion did not stop between its renames";
    ASSERT_EQ(::kill(converter, SIGKILL), 0);
    second.wait();
    ::unlink(log.c_str());

    ASSERT_EQ(readFile(dir.file("out.raw.met")), earlierSidecar);
    ASSERT_FALSE(readFile(dir.file("out.raw")) == earlierRaw) << "the first rename did not happen";
    std::string kept;
    for (const auto& n : dir.entries())
        if (kit::isTemporary(n) && kit::fileExists(dir.file(n + "/out.raw")) && readFile(dir.file(n + "/out.raw")) == earlierRaw)
            kept = dir.file(n + "/out.raw");
    ASSERT_FALSE(kept.empty()) << "the earlier raw file is gone";

    // Put back, the earlier pair loads.
    ASSERT_EQ(::rename(kept.c_str(), dir.file("out.raw").c_str()), 0);
    auto r = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("out.raw"), dir.file("out.hdf")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The next conversion to that name leaves nothing of the killed one.
    ASSERT_EQ(runProgram(RASTDUMP_PATH, {"rastdump", dir.file("b.tif"), dir.file("out.raw")}).status, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.tif", "b.tif", "out.hdf", "out.raw", "out.raw.met"}));
}

// A signal in the very moment its handler has gone in, before the clean-up has recorded what
// the signal had before (strace sends it as the call that installs the handler returns): the
// handler must still find the signal's earlier course, and take it.
TEST(FaultSignal, SignalTheMomentItsHandlerGoesInEndsTheRun)
{
    const std::string strace = kit::findOnPath("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace); the signal at the handler was not sent";
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rgbDesc(40, 30));
    EarlierRun earlier(dir.path(), {"out.raw", "out.raw.met"});
    const std::vector<std::string> run = {RASTDUMP_PATH, dir.file("in.tif"), dir.file("out.raw")};
    // Which of the run's rt_sigaction calls installs the handler of SIGTERM.
    const std::string log = dir.path() + "-trace";
    std::vector<std::string> argv = kit::straceArgv({"-qq", "-o", log, "-e", "trace=rt_sigaction"});
    argv.insert(argv.end(), run.begin(), run.end());
    ASSERT_EQ(runProgram(strace, argv).status, 0);
    size_t call = 0, installs = 0;
    for (const auto& line : kit::readLines(log)) {
        if (line.rfind("rt_sigaction(", 0) != 0)
            continue;
        ++call;
        if (installs == 0 && line.rfind("rt_sigaction(SIGTERM, {sa_handler=0x", 0) == 0)
            installs = call;
    }
    ::unlink(log.c_str());
    ASSERT_GT(installs, 0u) << "no handler of SIGTERM was installed";
    kit::removeTemporaries(dir.path());
    for (const auto& n : {"out.raw", "out.raw.met"})
        ::unlink(dir.file(n).c_str());
    EarlierRun again(dir.path(), {"out.raw", "out.raw.met"});

    argv = kit::straceArgv({"-qq", "-o", "/dev/null", "-e", "trace=rt_sigaction", "-e",
                            "inject=rt_sigaction:signal=SIGTERM:when=" + std::to_string(installs)});
    argv.insert(argv.end(), run.begin(), run.end());
    BackgroundProgram signalled(strace, argv);
    const int status = statusWithin(signalled, 30);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << " (-1: still running after 30 s)";
    again.expectIntact("signal as the handler goes in", {"in.tif"});
}

// Each output finds the temporaries abandoned beside its target by their names: none lists
// its directory, which would cost it more the fuller the directory (docs/performance.md).
TEST(FaultConcurrentRuns, NoDirectoryIsListedToFindAbandonedTemporaries)
{
    const std::string strace = kit::findOnPath("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace); the directory reads were not looked for";
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), rgbDesc(40, 30));
    const std::vector<std::vector<std::string>> runs = {
        {RASTDUMP_PATH, dir.file("in.tif"), dir.file("out.raw")},
        {GRIDLOAD_PATH, dir.file("out.raw"), dir.file("out.hdf")},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.front());
        const std::string log = dir.path() + "-trace";
        std::vector<std::string> argv = kit::straceArgv({"-f", "-qq", "-o", log, "-e", "trace=getdents,getdents64"});
        argv.insert(argv.end(), run.begin(), run.end());
        auto r = runProgram(strace, argv);
        const std::vector<std::string> reads = kit::readLines(log);
        ::unlink(log.c_str());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(reads.empty()) << reads.front();
    }
}
