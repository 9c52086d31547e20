#include "gridload.h"

#include "command_line.h"
#include "console.h"
#include "disk_reservation.h"
#include "fd_io.h"
#include "field_shape.h"
#include "field_storage.h"
#include "grid_writer.h"
#include "huge_pages.h"
#include "messages.h"
#include "metadata.h"
#include "pair_checksum.h"
#include "pending_file.h"
#include "pipe_handoff.h"
#include "raster_parts.h"
#include "raw_file.h"
#include "sidecar_checks.h"
#include "slab_plan.h"
#include "unit_transfer.h"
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
#include <dirent.h>
#include <functional>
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
GridOutcome loadSidecar(const std::string& binname, const std::string& hdfname, std::string& text, Metadata& meta,
                        bool inOneFile)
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
        o = metadataProblem(meta, hdfname, inOneFile);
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

/// Reads the layout options into `layout`; what is wrong with them, or "".
std::string layoutError(bool deflate, const std::string& level, bool tile, const std::string& tiles, bool split,
                        const std::string& parts, GridLayout& layout)
{
    layout.tiled = deflate || tile;
    if (deflate) {
        layout.deflateLevel = DEFAULT_DEFLATE_LEVEL;
        if (!level.empty() && (level.size() != 1 || level[0] < '1' || level[0] > '9'))
            return "--deflate takes a level from 1 to 9, not '" + level + "'";
        if (!level.empty())
            layout.deflateLevel = level[0] - '0';
    }
    if (tile && !parseTileSize(tiles, layout.tileRows, layout.tileCols))
        return "--tile takes ROWSxCOLS, two whole numbers from 1 to 2147483647, not '" + tiles + "'";
    layout.split = split;
    if (split && !parts.empty() && !parseTileSize(parts, layout.partRows, layout.partCols))
        return "--split takes ROWSxCOLS, two whole numbers from 1 to 2147483647, not '" + parts + "'";
    return "";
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
    enum { FSYNC = 256, PIPE_WAIT, DEFLATE, TILE, SPLIT, QUIET, HELP, VERSION };
    const CommandLine c = parseCommandLine(
        args, {{"fsync", 0, FSYNC},
               {"pipe-wait", 0, PIPE_WAIT, true},
               {"deflate", 0, DEFLATE, false, true},
               {"tile", 0, TILE, true},
               {"split", 0, SPLIT, false, true},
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
    GridLayout layout;
    if (error.empty())
        error = layoutError(c.has(DEFLATE), c.value(DEFLATE), c.has(TILE), c.value(TILE), c.has(SPLIT), c.value(SPLIT),
                            layout);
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
                        "--deflate[=LEVEL] : the field in tiles, each compressed with DEFLATE at LEVEL 1 to 9 (%d).\n"
                        "--tile=ROWSxCOLS : the field in tiles of ROWS x COLS pixels, which must divide the raster\n"
                        "  (chosen near 512 x 512 when not given).\n"
                        "--split[=ROWSxCOLS] : a raster of any size as a set of grid files in the directory named as\n"
                        "  the HDF-EOS file, each a part of ROWS x COLS pixels (as large as one file holds when not\n"
                        "  given), with the index NAME.parts; see gridinfo for serving it as one coverage.\n"
                        "-q, --quiet : nothing on standard output or standard error but a refusal: no buffer size\n"
                        "  line, no progress.\n"
                        "-h, --help : this text.\n"
                        "-V, --version : the versions of gridload and of the HDF libraries it writes with.\n"
                        "On a terminal, a raster of 32 MiB or more shows its progress on standard error\n"
                        "(0...10...20...100 - done.); never in a log or a pipe.\n"
                        "A refusal is a message on standard output and one line on standard error,\n"
                        "\"gridload: FILE: refused [CODE NAME]: REASON\", and exit status 255.\n"
                        "Options may stand anywhere; -- ends them. See the manual page: man gridload\n",
                        DEFAULT_DEFLATE_LEVEL);
        std::fflush(stdout);
        // A writer may wait at a pipe among the names, for a reader that does not come.
        for (const std::string& name : c.names)
            if (pipe_handoff::isPipe(name))
                pipe_handoff::letWriterGo(name, pipeWait, waitNotice(quiet, name, pipeWait));
        return help || version ? 0 : -1;
    }
    return gridload(c.names[0], c.names[1], SLAB_BYTES, c.has(FSYNC), pipeWait, layout, quiet);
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

/// Writes the field from the raw file with `transfer`; where the sidecar carries the checksum of
/// the pair, the bytes read are checked against it, before anything is committed.
GridOutcome writeField(RawFile& raw, const std::string& binname, const std::string& sidecar, const Metadata& meta,
                       const std::function<GridOutcome()>& transfer)
{
    std::unique_ptr<PairChecksum> sum;
    if (meta.hasChecksum) {
        sum = std::make_unique<PairChecksum>(withoutChecksumLine(sidecar));
        raw.checkWith(sum.get());
    }
    if (GridOutcome o = transfer(); o.failed())
        return o;
    // A pipe's size was not known before: whatever follows the raster is another's bytes.
    if (!raw.atEnd())
        return fail(GL_MISMATCH, "Binary file " + quoted(binname) + " holds more than the raster.", binname,
                    "goes on past the " + std::to_string(wholeRasterBytes(meta)) + " bytes of the raster the sidecar describes");
    std::string expected;
    if (GridOutcome o = expectedChecksum(binname, sidecar, meta, expected); o.failed() || !sum)
        return o;
    if (sum->hex() != expected)
        return mismatch(binname, "with the sidecar's lines it gives the checksum " + sum->hex() +
                                     ", where the sidecar says " + expected +
                                     ": one of the two was replaced or changed since they were written");
    return {};
}

/// writeField with the raster's progress on a terminal, unless `quiet`.
GridOutcome writeCounted(RawFile& raw, const std::string& binname, const std::string& sidecar, const Metadata& meta,
                         const std::function<GridOutcome()>& transfer, bool quiet)
{
    const auto size = static_cast<std::uint64_t>(wholeRasterBytes(meta));
    Progress progress(STDERR_FILENO, size, Progress::wanted(STDERR_FILENO, size, quiet));
    raw.countIn(&progress);
    const GridOutcome o = writeField(raw, binname, sidecar, meta, transfer);
    raw.countIn(nullptr);
    return o;
}

/// The storage the layout asks for, its tiles chosen where not given; refused where the tiles do
/// not suit the raster, or a single grid file could not hold it so stored.
GridOutcome chooseStorage(const Metadata& meta, const GridLayout& layout, FieldStorage& storage)
{
    if (!layout.tiled)
        return {};
    storage.deflateLevel = layout.deflateLevel;
    storage.tileRows = layout.tileRows;
    storage.tileCols = layout.tileCols;
    const std::int64_t pixelBytes = std::int64_t(meta.byteSize()) * meta.band;
    if (!storage.tiled())
        chooseTiles(meta.height, meta.width, pixelBytes, storage.tileRows, storage.tileCols);
    if (const std::string p = tilingProblem(storage, meta.height, meta.width, pixelBytes, !layout.split); !p.empty())
        return fail(GL_DEFINITION, "Invalid tiles: " + p + ".");
    const std::int64_t tiles = std::int64_t(meta.height / storage.tileRows) * (meta.width / storage.tileCols);
    const std::int64_t bound = storedFieldBound(wholeRasterBytes(meta), tiles, storage.deflateLevel > 0);
    if (!layout.split && bound > MAX_RASTER_BYTES)
        return fail(GL_DEFINITION, "Invalid tiles: the raster in " + std::to_string(tiles) + " tiles may take " + std::to_string(bound) +
                        " bytes, more than the " + std::to_string(MAX_RASTER_BYTES) + " bytes a grid file holds.",
                    "", "Invalid tiles: the raster in " + std::to_string(tiles) + " tiles may take " +
                            std::to_string(bound) + " bytes with their records, more than the " +
                            std::to_string(MAX_RASTER_BYTES) + " bytes a grid file holds; --split writes it as a set "
                            "of grids, each under the limit");
    return {};
}

/// Why no set of grids can be made at `target`, or "" when it can be tried: it is new, or a
/// directory that holds an earlier set (or nothing), which the new set replaces whole.
std::string setOutputProblem(const std::string& target)
{
    struct stat st;
    if (target.empty())
        return std::strerror(ENOENT);
    if (::stat(target.c_str(), &st) != 0)
        return "";
    if (!S_ISDIR(st.st_mode))
        return "is no directory, where a set of grids goes; it is left as it is";
    DIR* d = ::opendir(target.c_str());
    if (!d)
        return std::strerror(errno);
    bool other = false, set = false;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string suffix = ".parts";
        set = set || (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
        other = true;
    }
    ::closedir(d);
    return other && !set ? "is a directory that holds no set of grids, which a set would replace; it is left as it is"
                         : "";
}

/// Opens the raw file, unless it is a pipe (open already).
GridOutcome openRawFile(RawFile& raw, const std::string& binname, std::int64_t size)
{
    return raw.isPipe() ? GridOutcome{} : openRaw(binname, size, raw);
}

/// Writes the raster as one grid into `hdfname`; `meta` is checked, its corners packed.
GridOutcome loadGrid(RawFile& raw, const std::string& binname, const std::string& hdfname, const std::string& sidecar,
                     const Metadata& meta, const FieldStorage& storage, std::int64_t slabBytes, bool durable,
                     bool quiet)
{
    const std::int64_t size = wholeRasterBytes(meta);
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
    // A field in one run is written in slabs of the raw file's order; a tiled one a row of
    // tiles at a time, each tile whole.
    const SlabPlan plan = planSlabs(shape, meta.byteSize(), slabBytes);
    const UnitPlan units = planUnits(meta, storage, slabBytes);
    size_t bufferBytes = 0;
    auto buffer = allocateSlabBuffer(storage.tiled() ? units.bufferBytes : plan.bufferBytes, bufferBytes);
    if (!buffer)
        return fail(GL_MEMORY, "Failed to allocate buffer of " + std::to_string(bufferBytes) + " bytes.", hdfname,
                    "not enough memory for a buffer of " + std::to_string(bufferBytes) + " bytes");
    if (GridOutcome o = openRawFile(raw, binname, size); o.failed())
        return o;

    // Only now that the raster is known to be there: on tmpfs, space set aside is memory.
    DiskReservation room;
    const std::int64_t tiles = storage.tiled() ? std::int64_t(meta.height / storage.tileRows) * (meta.width / storage.tileCols) : 0;
    const std::int64_t reserved = storedFieldBound(size, tiles, storage.deflateLevel > 0);
    if (!room.reserve(output.tempName(), reserved + HDF_STRUCTURE_BYTES))
        return fail(GL_DISK, "No room on disk for HDF file " + quoted(hdfname) + ".", hdfname,
                    "no room on disk for " + std::to_string(reserved + HDF_STRUCTURE_BYTES) + " bytes");
    if (GridOutcome o = grid.define(meta, shape, storage); o.failed())
        return o;
    PartSink sink{[&grid](int, int, GridOutcome&) { return &grid; }, [](int, int) { return GridOutcome{}; }};
    const auto transfer = [&]() {
        return storage.tiled() ? transferUnits(raw, meta, wholeRaster(meta), units, buffer.get(), nullptr, sink, binname)
                               : grid.write(raw, plan, buffer.get(), binname);
    };
    if (GridOutcome o = writeCounted(raw, binname, sidecar, meta, transfer, quiet); o.failed())
        return o;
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

/// One part of a set being written: its grid file and the room set aside for it.
struct OpenPart {
    GridWriter grid;
    DiskReservation room;
};

/// Writes the raster as a set of grids, one per part, with its index, into the directory
/// `setname`, which appears whole or not at all; `meta` is checked, its corners not packed.
GridOutcome loadSet(RawFile& raw, const std::string& binname, const std::string& setname, const std::string& sidecar,
                    const Metadata& meta, const FieldStorage& storage, const GridLayout& layout,
                    std::int64_t slabBytes, bool durable, bool quiet)
{
    const std::int64_t size = wholeRasterBytes(meta);
    const std::string createFailed = "Failed to create HDF file " + quoted(setname) + ".";
    PartPlan parts;
    if (const std::string p = planParts(meta, storage, layout.partRows, layout.partCols, parts); !p.empty())
        return fail(GL_DEFINITION, "Invalid parts: " + p + ".");
    const bool bandSequential = meta.band >= 2 && meta.dimOrder == 0;
    const int openAtOnce = bandSequential ? parts.rows() * parts.cols() : parts.cols();
    if (openAtOnce > MAX_OPEN_PARTS)
        return fail(GL_DEFINITION, "Invalid parts: " + std::to_string(openAtOnce) + " parts would be open at once, more than " +
                    std::to_string(MAX_OPEN_PARTS) + ".", "",
                    std::string("Invalid parts: ") + std::to_string(openAtOnce) + " parts would be open at once (" +
                        (bandSequential ? "every part of a band-sequential raster" : "a row of parts") +
                        "), more than the " + std::to_string(MAX_OPEN_PARTS) + " HDF4 holds open; cut it into " +
                        (bandSequential ? "larger parts, or write the raw file interleaved" : "fewer columns"));
    // Every part is checked as its own grid before anything is created.
    std::vector<Metadata> metas;
    const std::int64_t pixelBytes = std::int64_t(meta.byteSize()) * meta.band;
    for (int r = 0; r < parts.rows(); ++r)
        for (int c = 0; c < parts.cols(); ++c) {
            Metadata part = partMeta(meta, parts, r, c);
            const std::string name = setname + "/" + partFileName(meta.gridName, parts, r, c);
            if (GridOutcome o = metadataProblem(part, name); o.failed()) {
                o.subject = name;
                return o;
            }
            if (const std::string p = tilingProblem(storage, part.height, part.width, pixelBytes); !p.empty())
                return fail(GL_DEFINITION, "Invalid tiles: " + p + ".", name);
            packCorners(part);
            metas.push_back(part);
        }

    PendingFile output(setname, PendingFile::Kind::Directory);
    std::vector<std::unique_ptr<OpenPart>> open(metas.size());
    errno = 0;
    if (const std::string problem = setOutputProblem(setname); !problem.empty())
        return fail(GL_OUTPUT, createFailed, setname, problem);
    if (!output.create() || !fitsS2C(output.tempName() + "/" + partFileName(meta.gridName, parts, 0, 0)))
        return fail(GL_OUTPUT, createFailed, setname, systemReason("its directory cannot be created"));
    if (!quiet)
        say("buffer size : " + std::to_string(size));
    const UnitPlan units = planUnits(meta, storage, slabBytes);
    size_t bufferBytes = 0, piecesBytes = 0;
    auto buffer = allocateSlabBuffer(units.bufferBytes, bufferBytes);
    StreamBuffer pieces;
    if (buffer && parts.cols() > 1)
        pieces = allocateSlabBuffer(units.bufferBytes, piecesBytes);
    if (!buffer || (parts.cols() > 1 && !pieces))
        return fail(GL_MEMORY, "Failed to allocate buffer of " + std::to_string(units.bufferBytes) + " bytes.", setname,
                    "not enough memory for a buffer of " + std::to_string(units.bufferBytes) + " bytes");
    if (GridOutcome o = openRawFile(raw, binname, size); o.failed())
        return o;

    const auto nameOf = [&](int r, int c) { return partFileName(meta.gridName, parts, r, c); };
    PartSink sink;
    sink.open = [&](int r, int c, GridOutcome& failed) -> GridWriter* {
        auto& part = open[size_t(r) * parts.cols() + c];
        part = std::make_unique<OpenPart>();
        const Metadata& m = metas[size_t(r) * parts.cols() + c];
        const std::string path = output.tempName() + "/" + nameOf(r, c), shown = setname + "/" + nameOf(r, c);
        errno = 0;
        if (!part->grid.open(path, output.directory())) {
            failed = fail(GL_OUTPUT, "Failed to create HDF file " + quoted(shown) + ".", shown,
                          systemReason("HDF-EOS2 cannot create the file"));
            return nullptr;
        }
        const std::int64_t bytes = wholeRasterBytes(m);
        const std::int64_t tiles = storage.tiled() ? std::int64_t(m.height / storage.tileRows) * (m.width / storage.tileCols) : 0;
        const std::int64_t reserved = storedFieldBound(bytes, tiles, storage.deflateLevel > 0) + HDF_STRUCTURE_BYTES;
        if (!part->room.reserve(path, reserved)) {
            failed = fail(GL_DISK, "No room on disk for HDF file " + quoted(shown) + ".", shown,
                          "no room on disk for " + std::to_string(reserved) + " bytes");
            return nullptr;
        }
        failed = part->grid.define(m, fieldShapeOf(m), storage);
        if (failed.failed() && failed.subject.empty())
            failed.subject = shown;
        return failed.failed() ? nullptr : &part->grid;
    };
    sink.finish = [&](int r, int c) -> GridOutcome {
        auto& part = open[size_t(r) * parts.cols() + c];
        const std::string shown = setname + "/" + nameOf(r, c);
        if (!part->grid.finish())
            return fail(GL_WRITE, "Failed to close HDF file " + quoted(shown) + ".", shown,
                        "the file could not be completed, or does not read back as written");
        part->room.trim();
        part.reset();
        return {};
    };
    const auto transfer = [&]() {
        return transferUnits(raw, meta, parts, units, buffer.get(), pieces.get(), sink, binname);
    };
    if (GridOutcome o = writeCounted(raw, binname, sidecar, meta, transfer, quiet); o.failed())
        return o;
    buffer.reset();
    pieces.reset();
    // The index lists the parts; an earlier set is known by it.
    const std::string index = indexText(meta, parts);
    errno = 0;
    const int fd = ::openat(output.directory(), indexFileName(meta.gridName).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool written = fd >= 0 && writeAll(fd, reinterpret_cast<const uint8_t*>(index.data()), index.size());
    if ((fd >= 0 && ::close(fd) != 0) || !written)
        return fail(GL_OUTPUT, createFailed, setname, systemReason("its index cannot be written"));
    errno = 0;
    if (!output.commit(durable))
        return fail(GL_OUTPUT, createFailed, setname, systemReason("the finished set cannot be moved into place"));
    errno = 0;
    if (durable && !output.syncDirectory()) {
        GridOutcome o = fail(GL_OUTPUT, "HDF file " + quoted(setname) + " is in place, but not synced to the disk.", setname,
                             "in place, but not synced to the disk: " + systemReason("fsync of its directory failed"));
        o.inPlace = true;
        return o;
    }
    return {};
}

// The run, step by step; each failure returns its message, the buffer size line is printed
// where it is reached.
GridOutcome load(const std::string& binname, const std::string& hdfname, std::int64_t slabBytes, bool durable,
                 int pipeWait, const GridLayout& layout, bool quiet)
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
    if (GridOutcome o = loadSidecar(binname, hdfname, sidecar, meta, !layout.split); o.failed()) {
        if (raw.isPipe() && ::access((binname + ".met").c_str(), F_OK) != 0 && errno == ENOENT)
            o.reason = "no sidecar beside the pipe: its writer wrote none (it refused its input, or failed)";
        return o;
    }
    if (meta.checksum == PENDING_CHECKSUM && !raw.isPipe())
        return mismatch(binname, "its sidecar's checksum is pending: the raster was written into a pipe, not this "
                                 "file, or its writer did not finish");
    if (GridOutcome o = longerRaw(binname, wholeRasterBytes(meta)); o.failed())
        return o;
    FieldStorage storage;
    if (GridOutcome o = chooseStorage(meta, layout, storage); o.failed())
        return o;
    if (layout.split)
        return loadSet(raw, binname, hdfname, sidecar, meta, storage, layout, slabBytes, durable, quiet);
    packCorners(meta);
    return loadGrid(raw, binname, hdfname, sidecar, meta, storage, slabBytes, durable, quiet);
}

} // namespace

int gridload(const std::string& binname, const std::string& hdfname, std::int64_t slabBytes, bool durable,
             int pipeWait, const GridLayout& layout, bool quiet)
{
    GridOutcome o = load(binname, hdfname, slabBytes, durable, pipeWait, layout, quiet);
    if (o.subject.empty())
        o.subject = hdfname;
    if (o.failed())
        report(o);
    return !o.failed() ? 0 : o.inPlace ? UNSYNCED_STATUS : -1;
}
