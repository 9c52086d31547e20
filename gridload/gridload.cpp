#include "gridload.h"

#include "command_line.h"
#include "console.h"
#include "disk_reservation.h"
#include "fd_io.h"
#include "field_shape.h"
#include "grid_writer.h"
#include "huge_pages.h"
#include "messages.h"
#include "metadata.h"
#include "pair_checksum.h"
#include "pending_file.h"
#include "pipe_handoff.h"
#include "raw_file.h"
#include "sidecar_checks.h"
#include "slab_plan.h"
#include "utils_hdf.h"
#include "utils_common.h"
#include "version_info.h"

#include <mfhdf.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// HDF-EOS2's banner, defined in the library but declared in no header meant for its users.
extern "C" const char* hdfeosg_LibraryVersionString02;

namespace {

/// The slab buffer for `slabBytes` (`bytes` of them, rounded up); null when it cannot be had.
StreamBuffer allocateSlabBuffer(std::int64_t slabBytes, size_t& bytes)
{
    // HDF4 converts each slab into a buffer of its own of the slab's size; from the heap, and
    // kept there, its pages are faulted in once, not once for the first slab and again for
    // the second (glibc maps blocks of this size, then raises its threshold once one is freed).
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
    uint64_t allocated = 0;
    StreamBuffer buffer = allocateStreamBuffer(static_cast<uint64_t>(slabBytes), &allocated);
    bytes = static_cast<size_t>(allocated);
    return buffer;
}

/// Why a raw file of `rawSize` bytes cannot be the raster of `size` bytes, or none. One that
/// holds more is another raster's, or goes with another sidecar, as surely as one that holds
/// less; the field would otherwise be its first bytes.
GridOutcome rawSizeProblem(const std::string& binname, std::int64_t size, std::int64_t rawSize)
{
    if (rawSize == size || rawSize < 0)
        return {};
    const std::string relation = rawSize < size ? "fewer" : "more";
    const std::string holds = "holds " + std::to_string(rawSize) + " bytes, " + relation + " than the " +
                              std::to_string(size) + " bytes of the raster";
    return fail(GL_MISMATCH, "Binary file " + quoted(binname) + " " + holds + ".", binname,
                holds + " the sidecar describes");
}

/// Opens the raw file and checks that it holds the raster.
GridOutcome openRaw(const std::string& binname, std::int64_t size, RawFile& raw)
{
    errno = 0;
    if (!raw.open(binname))
        return fail(GL_RAW, "Failed to open binary file " + quoted(binname) + ".", binname,
                    systemReason("cannot be opened"));
    // Writing the field would otherwise store whatever the slab buffer held before; a file
    // that shrinks later fails its read in the middle of the field.
    return rawSizeProblem(binname, size, raw.size());
}

/// A raw file longer than the raster, told before anything is created.
GridOutcome longerRaw(const std::string& binname, std::int64_t size)
{
    struct stat st;
    if (::stat(binname.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= size)
        return {};
    return rawSizeProblem(binname, size, st.st_size);
}

/// A sidecar's name given where the raw file's is meant: the way out, or "".
std::string sidecarGivenHint(const std::string& binname, const std::string& hdfname)
{
    const std::string ext = ".met";
    if (binname.size() <= ext.size() || binname.compare(binname.size() - ext.size(), ext.size(), ext) != 0)
        return "";
    const std::string raw = binname.substr(0, binname.size() - ext.size());
    return "; " + binname + " is a sidecar, named after its raw file: give the raw file's name, gridload " +
           shellWord(raw) + " " + shellWord(hdfname);
}

/// Reads the sidecar of `binname` once into `text` and `meta`, and checks it before anything is
/// created.
GridOutcome loadSidecar(const std::string& binname, const std::string& hdfname, std::string& text, Metadata& meta)
{
    const std::string metname = binname + ".met";
    const std::string readFailed = "Failed to read metadata file " + quoted(metname) + ".";
    if (!readWholeFile(metname, text)) {
        const int error = errno;
        return fail(GL_SIDECAR, readFailed, metname,
                    std::strerror(error) + (error == ENOENT ? sidecarGivenHint(binname, hdfname) : ""));
    }
    const CFGReader cfg = CFGReader::fromText(text);
    meta = Metadata(cfg);
    if (meta.gridName.empty())
        return fail(GL_SIDECAR, readFailed, metname, "no gridName line with a name");
    GridOutcome o = sidecarTextProblem(text, cfg);
    if (!o.failed())
        o = metadataProblem(meta, hdfname);
    if (o.failed() && o.subject.empty())
        o.subject = metname;
    return o;
}

/// Why no HDF file can be made at `hdfname`, or "" when it can be tried. HDF4 writes only
/// regular files; given a device or a FIFO it fails, and its error path removes the node. An
/// input of the run, under its own name, another or a link, would be replaced by the grid.
std::string outputProblem(const std::string& hdfname, const std::string& binname)
{
    struct stat st;
    if (hdfname.empty())
        return std::strerror(ENOENT);
    if (::stat(hdfname.c_str(), &st) != 0)
        return "";
    const struct { std::string name; const char* what; } inputs[] = {
        {binname, "the raw file"}, {binname + ".met", "the sidecar"}};
    for (const auto& in : inputs) {
        struct stat input;
        if (::stat(in.name.c_str(), &input) == 0 && input.st_dev == st.st_dev && input.st_ino == st.st_ino)
            return std::string("is ") + in.what + " " + quoted(in.name) + " of this run, which it would replace; it is left as it is";
    }
    if (S_ISREG(st.st_mode))
        return "";
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    const char* kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                       : S_ISCHR(st.st_mode) ? "a character device"
                       : S_ISBLK(st.st_mode) ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "no regular file";
    return std::string("is ") + kind + ", where HDF4 cannot write a file; it is left as it is";
}

/// The grid interface takes the corners of a geographic grid in packed degrees.
void packCorners(Metadata& meta)
{
    if (meta.projCode != gctp::GEO)
        return;
    BBox& box = meta.bbox.values;
    for (double* v : {&box.left, &box.up, &box.right, &box.bottom})
        *v = HDFEOSUtils::PackDegree(*v);
}

// The program's version and those of the HDF libraries it writes with, each with where its
// code comes from: an administrator's answer to whether a library update reached this program.
std::string versionText()
{
    uint32 major = 0, minor = 0, release = 0;
    char banner[81] = "";   // room for the 80 characters HDF4 copies at most
    const std::string hdf4Version = Hgetlibversion(&major, &minor, &release, banner) == SUCCEED
        ? std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release)
        : "";
    // Addresses of the libraries' own constant data, which stays in the library's file
    // whatever way the program refers to it.
    return programVersionLine("gridload") + "\n" +
           libraryVersionLine("HDF4", hdf4Version, HEstring(DFE_NONE)) + "\n" +
           libraryVersionLine("HDF-EOS2", versionAfter(hdfeosg_LibraryVersionString02, "Version: "),
                              hdfeosg_LibraryVersionString02) + "\n";
}

// Told when a wait at the named pipe `pipe` goes on (a writer started beside gridload comes
// sooner): most often the pipe is left from an earlier run where a raw file was meant.
pipe_handoff::WaitNotice waitNotice(bool quiet, const std::string& pipe, int seconds)
{
    if (quiet)
        return {};
    const std::string line = "gridload: " + pipe + ": is a named pipe that no writer has opened; waiting for one "
                             "(rastdump in.tif " + shellWord(pipe) + ") up to " + std::to_string(seconds) +
                             " seconds in all, Ctrl-C ends the wait";
    return [line] { writeLine(STDERR_FILENO, line); };
}

} // namespace

int gridloadMain(const std::vector<std::string>& args)
{
    enum { FSYNC = 256, PIPE_WAIT, QUIET, HELP, VERSION };
    const CommandLine c = parseCommandLine(args, {{"fsync", 0, FSYNC},
                                                  {"pipe-wait", 0, PIPE_WAIT, true},
                                                  {"quiet", 'q', QUIET},
                                                  {"help", 'h', HELP},
                                                  {"version", 'V', VERSION}});
    const bool quiet = c.has(QUIET);
    const std::string program = args.empty() ? "" : args[0];
    std::string error = c.error;
    int pipeWait = pipe_handoff::DEFAULT_WAIT_SECONDS;
    if (error.empty() && c.has(PIPE_WAIT) && !pipe_handoff::parseWaitSeconds(c.value(PIPE_WAIT), pipeWait))
        error = "--pipe-wait takes whole seconds from 0 to " + std::to_string(pipe_handoff::MAX_WAIT_SECONDS) +
                ", not '" + c.value(PIPE_WAIT) + "'";
    if (!error.empty())
        writeLine(STDERR_FILENO, "gridload: " + error);
    const bool help = error.empty() && c.has(HELP);
    const bool version = error.empty() && !help && c.has(VERSION);
    if (version || help || !error.empty() || c.names.size() != 2) {
        if (version)
            std::fputs(versionText().c_str(), stdout);
        else
            std::printf("Usage: %s <Binary File Name> <HDF-EOS File Name>\n", program.c_str());
        if (help)
            std::printf("--fsync : the grid file reaches the disk before it is moved into place (slower).\n"
                        "--pipe-wait=SECONDS : from a named pipe, how long to wait for its writer (60).\n"
                        "-q, --quiet : nothing on standard output or standard error but a refusal: no buffer size\n"
                        "  line, no progress.\n"
                        "-h, --help : this text.\n"
                        "-V, --version : the versions of gridload and of the HDF libraries it writes with.\n"
                        "On a terminal, a raster of 32 MiB or more shows its progress on standard error\n"
                        "(0...10...20...100 - done.); never in a log or a pipe.\n"
                        "A refusal is a message on standard output and one line on standard error,\n"
                        "\"gridload: FILE: refused [CODE NAME]: REASON\", and exit status 255.\n"
                        "Options may stand anywhere; -- ends them. See the manual page: man gridload\n");
        std::fflush(stdout);
        // A writer may wait at a pipe among the names, for a reader that does not come.
        for (const std::string& name : c.names)
            if (pipe_handoff::isPipe(name))
                pipe_handoff::letWriterGo(name, pipeWait, waitNotice(quiet, name, pipeWait));
        return help || version ? 0 : -1;
    }
    return gridload(c.names[0], c.names[1], SLAB_BYTES, c.has(FSYNC), pipeWait, quiet);
}

namespace {

GridOutcome mismatch(const std::string& binname, const std::string& reason)
{
    return fail(GL_MISMATCH, "Binary file " + quoted(binname) + " does not match its sidecar.", binname, reason);
}

/// The checksum the raster must give. A sidecar that went ahead of its raster through a pipe
/// has it pending; its writer puts it in before closing the pipe, so it is read again once the
/// pipe has ended, and must be the same sidecar otherwise.
GridOutcome expectedChecksum(const std::string& binname, const std::string& sidecar, const Metadata& meta,
                             std::string& expected)
{
    expected = meta.checksum;
    if (meta.checksum == PENDING_CHECKSUM) {
        std::string now;
        if (!readWholeFile(binname + ".met", now))
            now.clear();
        const Metadata confirmed(CFGReader::fromText(now));
        if (withoutChecksumLine(now) != withoutChecksumLine(sidecar))
            return mismatch(binname, "its sidecar was replaced or removed while the raster came through the pipe");
        if (!confirmed.hasChecksum || confirmed.checksum == PENDING_CHECKSUM)
            return mismatch(binname, "the pipe's writer did not confirm the raster with its checksum: it failed "
                                     "or was stopped before the end");
        expected = confirmed.checksum;
    }
    for (char& c : expected)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {};
}

/// Writes the field from the raw file; where the sidecar carries the checksum of the pair, the
/// bytes read are checked against it, before anything is committed.
GridOutcome writeField(GridWriter& grid, RawFile& raw, const SlabPlan& plan, void* buffer, const std::string& binname,
                       const std::string& sidecar, const Metadata& meta)
{
    std::unique_ptr<PairChecksum> sum;
    if (meta.hasChecksum) {
        sum = std::make_unique<PairChecksum>(withoutChecksumLine(sidecar));
        raw.checkWith(sum.get());
    }
    if (GridOutcome o = grid.write(raw, plan, buffer, binname); o.failed())
        return o;
    // A pipe's size was not known before: whatever follows the raster is another's bytes.
    if (!raw.atEnd())
        return fail(GL_MISMATCH, "Binary file " + quoted(binname) + " holds more than the raster.", binname,
                    "goes on past the " + std::to_string(rasterBytes(meta)) + " bytes of the raster the sidecar describes");
    std::string expected;
    if (GridOutcome o = expectedChecksum(binname, sidecar, meta, expected); o.failed() || !sum)
        return o;
    if (sum->hex() != expected)
        return mismatch(binname, "with the sidecar's lines it gives the checksum " + sum->hex() +
                                     ", where the sidecar says " + expected +
                                     ": one of the two was replaced or changed since they were written");
    return {};
}

// The run, step by step; each failure returns its message, the buffer size line is printed
// where it is reached.
GridOutcome load(const std::string& binname, const std::string& hdfname, std::int64_t slabBytes, bool durable,
                 int pipeWait, bool quiet)
{
    // A pipe's writer puts the sidecar in place before it opens the pipe: once its writer has
    // come (pipe_handoff), the pipe comes with its own raster's sidecar.
    RawFile raw;
    if (pipe_handoff::isPipe(binname)) {
        std::string why;
        const int fd = pipe_handoff::openForReading(binname, pipeWait, why, waitNotice(quiet, binname, pipeWait));
        if (fd < 0)
            return fail(GL_RAW, "Failed to open binary file " + quoted(binname) + ".", binname, why);
        raw.adoptPipe(fd);
    }
    std::string sidecar;
    Metadata meta;
    if (GridOutcome o = loadSidecar(binname, hdfname, sidecar, meta); o.failed()) {
        if (raw.isPipe() && ::access((binname + ".met").c_str(), F_OK) != 0 && errno == ENOENT)
            o.reason = "no sidecar beside the pipe: its writer wrote none (it refused its input, or failed)";
        return o;
    }
    if (meta.checksum == PENDING_CHECKSUM && !raw.isPipe())
        return mismatch(binname, "its sidecar's checksum is pending: the raster was written into a pipe, not this "
                                 "file, or its writer did not finish");
    const std::int64_t size = rasterBytes(meta);
    if (GridOutcome o = longerRaw(binname, size); o.failed())
        return o;
    packCorners(meta);

    // The grid is built under a temporary name beside the target, so that the target is only
    // ever replaced by a complete file; PendingFile also removes it when a signal ends the run
    // (the HDF libraries can abort inside their own error paths, a size limit sends SIGXFSZ).
    const std::string createFailed = "Failed to create HDF file " + quoted(hdfname) + ".";
    PendingFile output(hdfname, PendingFile::Kind::InPrivateDirectory);
    GridWriter grid;
    errno = 0;
    if (const std::string problem = outputProblem(hdfname, binname); !problem.empty())
        return fail(GL_OUTPUT, createFailed, hdfname, problem);
    if (!output.create() || !output.close() || !fitsS2C(output.tempName()) || !grid.open(output.tempName(), output.directory()))
        return fail(GL_OUTPUT, createFailed, hdfname, systemReason("HDF-EOS2 cannot create the file"));
    if (!quiet)
        say("buffer size : " + std::to_string(static_cast<std::uint32_t>(size)));
    const FieldShape shape = fieldShapeOf(meta);
    const SlabPlan plan = planSlabs(shape, meta.byteSize(), slabBytes);
    size_t bufferBytes = 0;
    auto buffer = allocateSlabBuffer(plan.bufferBytes, bufferBytes);
    if (!buffer)
        return fail(GL_MEMORY, "Failed to allocate buffer of " + std::to_string(bufferBytes) + " bytes.", hdfname,
                    "not enough memory for a buffer of " + std::to_string(bufferBytes) + " bytes");
    if (!raw.isPipe())
        if (GridOutcome o = openRaw(binname, size, raw); o.failed())
            return o;

    // Only now that the raster is known to be there: on tmpfs, space set aside is memory.
    DiskReservation room;
    if (!room.reserve(output.tempName(), size + HDF_STRUCTURE_BYTES))
        return fail(GL_DISK, "No room on disk for HDF file " + quoted(hdfname) + ".", hdfname,
                    "no room on disk for " + std::to_string(size + HDF_STRUCTURE_BYTES) + " bytes");
    if (GridOutcome o = grid.define(meta, shape); o.failed())
        return o;
    {
        Progress progress(STDERR_FILENO, static_cast<std::uint64_t>(size),
                          Progress::wanted(STDERR_FILENO, static_cast<std::uint64_t>(size), quiet));
        raw.countIn(&progress);
        const GridOutcome o = writeField(grid, raw, plan, buffer.get(), binname, sidecar, meta);
        raw.countIn(nullptr);
        if (o.failed())
            return o;
    }
    buffer.reset();
    if (!grid.finish())
        return fail(GL_WRITE, "Failed to close HDF file " + quoted(hdfname) + ".", hdfname,
                    "the file could not be completed, or does not read back as written");
    room.trim();
    errno = 0;
    if (!output.commit(durable))
        return fail(GL_OUTPUT, createFailed, hdfname, systemReason("the finished file cannot be moved into place"));
    errno = 0;
    if (durable && !output.syncDirectory()) {
        GridOutcome o = fail(GL_OUTPUT, "HDF file " + quoted(hdfname) + " is in place, but not synced to the disk.", hdfname,
                             "in place, but not synced to the disk: " + systemReason("fsync of its directory failed"));
        o.inPlace = true;
        return o;
    }
    return {};
}

} // namespace

int gridload(const std::string& binname, const std::string& hdfname, std::int64_t slabBytes, bool durable,
             int pipeWait, bool quiet)
{
    GridOutcome o = load(binname, hdfname, slabBytes, durable, pipeWait, quiet);
    if (o.subject.empty())
        o.subject = hdfname;
    if (o.failed())
        report(o);
    return !o.failed() ? 0 : o.inPlace ? UNSYNCED_STATUS : -1;
}
