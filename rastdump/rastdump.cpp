#include "rastdump.h"

#include "command_line.h"
#include "console.h"
#include "describe.h"
#include "fd_io.h"
#include "pair_checksum.h"
#include "pending_file.h"
#include "pipe_handoff.h"
#include "remedy_names.h"
#include "signal_cleanup.h"
#include "tiff_handles.h"
#include "tiff_messages.h"
#include "transfer.h"
#include "version_info.h"

#include <geotiff.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The program's version and those of the libraries it reads TIFFs with, each with where its
// code comes from: an administrator's answer to whether a library update reached this program.
std::string versionText()
{
    const char* tiffBanner = TIFFGetVersion();
    // libgeotiff has no version call; its headers and its archive come from one package.
    const int g = LIBGEOTIFF_VERSION;
    const std::string geotiffVersion =
        std::to_string(g / 1000) + "." + std::to_string(g / 100 % 10) + "." + std::to_string(g / 10 % 10);
    // Addresses of the libraries' own constant data, which stays in the library's file
    // whatever way the program refers to it.
    return programVersionLine("rastdump") + "\n" +
           libraryVersionLine("libtiff", versionAfter(tiffBanner, "Version "), tiffBanner) + "\n" +
           libraryVersionLine("libgeotiff", geotiffVersion, GTIFKeyName(GTModelTypeGeoKey)) + "\n";
}

// An output name that is a symbolic link to a file: that file would be replaced. For the raw
// name, while the sidecar went beside the link and an earlier sidecar beside the file went on
// claiming it; for the sidecar's, another pair's sidecar would describe this raw file.
Outcome symlinkedOutput(const std::string& name)
{
    struct stat link, target;
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || ::stat(name.c_str(), &target) != 0 ||
        !S_ISREG(target.st_mode))
        return {};
    return refuse(RD_WRITE_FAILED,
                  "is a symbolic link; a raw file and its sidecar lie side by side, so name the file it points to",
                  name);
}

// An output that is the GeoTIFF itself, under its own name, another or a link: writing it
// would destroy the input.
Outcome sameAsInput(const std::string& filename, const std::string& binname)
{
    struct stat in, out;
    if (::stat(filename.c_str(), &in) != 0)
        return {};
    for (const std::string& name : {binname, binname + ".met"})
        if (::stat(name.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
            return refuse(RD_WRITE_FAILED, "is the GeoTIFF being converted, which it would overwrite", name);
    return {};
}

// A raw name that is a device (or a link to one): no raw file can be kept there, and its
// sidecar would be created beside it (/dev/null.met, as root). A named pipe is the way to hand
// the raster on without a file.
Outcome deviceOutput(const std::string& binname)
{
    struct stat st;
    if (::stat(binname.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISDIR(st.st_mode))
        return {};
    const std::string kind = S_ISCHR(st.st_mode) ? "a character device" : S_ISBLK(st.st_mode) ? "a block device" : "a socket";
    return refuse(RD_WRITE_FAILED,
                  "is " + kind + ", where no raw file can be kept, and its sidecar would be created beside it as " +
                      binname + ".met; name a regular file, or a named pipe that gridload reads",
                  binname);
}

// Told when a wait at the named pipe `pipe` goes on (a reader started beside rastdump comes
// sooner): most often the pipe is left from an earlier run where a raw file was meant.
pipe_handoff::WaitNotice waitNotice(const ConversionOptions& options, const std::string& pipe)
{
    if (!options.live)
        return {};
    const std::string line = "rastdump: " + pipe + ": is a named pipe that no reader has opened; waiting for one (gridload " +
                             shellWord(pipe) + " out.hdf) up to " + std::to_string(options.pipeWaitSeconds) +
                             " seconds in all, Ctrl-C ends the wait; for a raw file instead, remove the pipe first: rm " +
                             shellWord(pipe);
    return [line] { writeLine(STDERR_FILENO, line); };
}

// Bytes of the raster `meta` describes: what goes out to the raw file.
std::uint64_t outputBytes(const Metadata& meta)
{
    return std::uint64_t(meta.width) * std::uint64_t(meta.height) * std::uint64_t(meta.band) *
           std::uint64_t(std::max(0, meta.byteSize()));
}

// The checksum of the pair from the raw file as it stands, for a transfer that did not write
// it from its start to its end (band planes, rows last first): mapped back a window at a time,
// which spares copying it and keeps memory bounded. False when it cannot be read back.
bool checksumOfFile(const PendingFile& raw, off_t size, PairChecksum& sum)
{
    // A descriptor of its own: the writer's is open for writing only.
    const int fd = ::open(raw.tempName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const off_t window = 1 << 20;
    bool read = true;
    for (off_t at = 0; read && at < size; at += window) {
        const size_t bytes = static_cast<size_t>(std::min<off_t>(window, size - at));
        void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, at);
        read = p != MAP_FAILED;
        if (read) {
            sum.add(p, bytes);
            ::munmap(p, bytes);
        }
    }
    ::close(fd);
    return read;
}

// Sets the checksum of the pair: `written` where the transfer summed the raw file on its way
// out, else from the file read back. None for a raw file written in place (a pipe, a device);
// false when the file cannot be read back.
bool setChecksum(const PendingFile& raw, const Transfer& transfer, const PairChecksum& written, Metadata& meta)
{
    struct stat st;
    meta.hasChecksum = false;
    if (::fstat(raw.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    PairChecksum readBack(sidecarText(meta));
    if (!transfer.summed() && !checksumOfFile(raw, st.st_size, readBack))
        return false;
    meta.checksum = transfer.summed() ? written.hex() : readBack.hex();
    meta.hasChecksum = true;
    return true;
}

// Both outputs are written under temporary names and moved into place only when complete,
// the raw file first, so a sidecar in place always means a complete raw file.
Outcome writeOutputs(const std::string& binname, Metadata meta, Transfer& transfer, TiffMessages& messages,
                     const ConversionOptions& options)
{
    const bool durable = options.durable;
    const std::string metname = binname + ".met";
    for (const std::string& name : {binname, metname})
        if (Outcome o = symlinkedOutput(name); o.failed())
            return o;
    PendingFile raw(binname);
    PendingFile sidecar(metname);
    errno = 0;
    if (!raw.create())
        return unwritable(binname);
    if (!sidecar.create())
        return unwritable(metname);
    // Pixels a codec only warned about are made up: refused as damage like those it rejects.
    messages.watchDecoding(true);
    PairChecksum sum(sidecarText(meta));
    const std::uint64_t bytes = outputBytes(meta);
    Outcome moved;
    {
        Progress progress(STDERR_FILENO, bytes, options.live && Progress::wanted(STDERR_FILENO, bytes, false));
        moved = transfer.run(raw.fd(), binname, &sum, &progress);
    }
    messages.watchDecoding(false);
    if (moved.failed())
        return moved;
    if (!messages.damage().empty())
        return refuse(RD_READ_FAILED, messages.damage());
    // Its buffers would otherwise stay beside the checksum's.
    transfer.release();
    errno = 0;
    if (!setChecksum(raw, transfer, sum, meta))
        return unwritable(binname);
    if (!meta.writeTo(sidecar.fd()))
        return unwritable(metname);

    errno = 0;
    // With --fsync, both files reach the disk before either is moved into place.
    if (durable && !raw.syncFile())
        return unwritable(binname);
    if (durable && !sidecar.syncFile())
        return unwritable(metname);

    // A signal between the two renames would leave an earlier sidecar beside the new raw file.
    signal_cleanup::Deferred together;
    // The earlier raw file keeps a second name until the new sidecar is in place: a run killed
    // between the two renames (SIGKILL cannot be held back) leaves it recoverable, and the first
    // rename need not free its blocks, which keeps that moment short. Where the file system
    // cannot give a file a second name, the two renames go on without.
    struct stat st;
    const bool hadRaw = ::lstat(raw.target().c_str(), &st) == 0;
    raw.keepEarlier();
    errno = 0;
    if (!raw.commit())
        return unwritable(binname);
    if (!sidecar.commit()) {
        const Outcome o = unwritable(metname);
        // The new raw file is in place: the earlier one goes back, or, where there was none,
        // the new one goes; where it cannot, an older sidecar must not describe the new file.
        if (!raw.restoreEarlier())
            ::unlink((hadRaw ? sidecar.target() : raw.target()).c_str());
        return o;
    }
    raw.dropEarlier();
    Outcome done;
    errno = 0;
    if (durable && !raw.syncDirectory())
        done.unsynced = std::strerror(errno ? errno : EIO);
    return done;
}

// Into a pipe, whose reader needs the sidecar before the raster (pipe_handoff): the sidecar is
// in place, its checksum pending, before the pipe is opened; the checksum confirms the raster
// once the reader has taken it all, before the pipe closes. A run that fails once the sidecar
// is out removes it, and the reader, left with a short raster or a pending checksum, refuses
// it. `partnerSeen` tells whether the pipe's reader has had its answer already (the pipe was
// opened, or another writer's reader is at it).
Outcome streamOutputs(const std::string& binname, Metadata meta, Transfer& transfer, TiffMessages& messages,
                      const ConversionOptions& options, bool& partnerSeen)
{
    const std::string metname = binname + ".met";
    if (Outcome o = symlinkedOutput(metname); o.failed())
        return o;
    if (pipe_handoff::writerRuns(metname)) {
        partnerSeen = true;
        return refuse(RD_WRITE_FAILED, "another conversion writes into this pipe", binname);
    }
    meta.hasChecksum = true;
    meta.checksum = PENDING_CHECKSUM;
    pipe_handoff::Writer pipe(binname, options.pipeWaitSeconds);
    errno = 0;
    if (!pipe.announce(meta, options.durable))
        return unwritable(metname);
    std::string why;
    const int fd = pipe.open(why, waitNotice(options, binname));
    partnerSeen = true;
    if (fd < 0)
        return refuse(RD_WRITE_FAILED, why, binname);
    // A pipe's 64 KiB would make this writer and its reader take turns every 64 KiB.
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    messages.watchDecoding(true);
    PairChecksum sum(withoutChecksumLine(sidecarText(meta)));
    const std::uint64_t bytes = outputBytes(meta);
    Outcome o;
    {
        Progress progress(STDERR_FILENO, bytes, options.live && Progress::wanted(STDERR_FILENO, bytes, false));
        o = transfer.run(fd, binname, &sum, &progress);
    }
    messages.watchDecoding(false);
    if (!o.failed() && !messages.damage().empty())
        o = refuse(RD_READ_FAILED, messages.damage());
    if (!o.failed() && !transfer.summed())
        o = unwritable(binname);
    if (!o.failed() && !pipe.drained(why))
        o = refuse(RD_WRITE_FAILED, why, binname);
    if (o.failed())
        return o;
    meta.checksum = sum.hex();
    errno = 0;
    if (!pipe.confirm(meta, options.durable, o.unsynced))
        return unwritable(metname);
    errno = 0;
    if (!pipe.close())
        return unwritable(binname);
    return o;
}

// The system's reason when the file itself cannot be opened, asked before libtiff is.
Outcome openable(const std::string& filename)
{
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refuse(RD_OPEN_FAILED, std::strerror(errno));
    ::close(fd);
    return {};
}

Outcome convertSteps(const std::string& filename, const std::string& binname, const ConversionOptions& options,
                     CopyControl* control, Description& d, bool& partnerSeen)
{
    if (Outcome o = openable(filename); o.failed())
        return o;
    if (Outcome o = sameAsInput(filename, binname); o.failed())
        return o;
    if (Outcome o = deviceOutput(binname); o.failed())
        return o;
    TiffMessages messages(filename);
    TiffPtr tif = messages.open();
    if (!tif)
        return refuse(RD_OPEN_FAILED, "not a TIFF file that libtiff can read");
    if (Outcome o = describe(tif.get(), filename, options, d); o.failed())
        return o;
    Transfer transfer;
    if (Outcome o = transfer.prepare(tif.get(), d.layout, control); o.failed())
        return o;
    if (pipe_handoff::isPipe(binname))
        return streamOutputs(binname, d.meta, transfer, messages, options, partnerSeen);
    return writeOutputs(binname, d.meta, transfer, messages, options);
}

Outcome convertInto(const std::string& filename, const std::string& binname, const ConversionOptions& options,
                    CopyControl* control, Description& d)
{
    bool partnerSeen = false;
    const Outcome o = convertSteps(filename, binname, options, control, d, partnerSeen);
    if (o.failed() && !partnerSeen && pipe_handoff::isPipe(binname))
        pipe_handoff::letReaderGo(binname, options.pipeWaitSeconds, waitNotice(options, binname));
    return o;
}

} // namespace

RastdumpArgs parseArgs(const std::vector<std::string>& args)
{
    enum { BSQ = 256, OUTER, FSYNC, PIPE_WAIT, QUIET, HELP, VERSION };
    const CommandLine c = parseCommandLine(args, {{"convert-to-BSQ", 0, BSQ},
                                                  {"outer-corners", 0, OUTER},
                                                  {"fsync", 0, FSYNC},
                                                  {"pipe-wait", 0, PIPE_WAIT, true},
                                                  {"quiet", 'q', QUIET},
                                                  {"help", 'h', HELP},
                                                  {"version", 'V', VERSION}});
    RastdumpArgs a;
    a.error = c.error;
    int pipeWait = pipe_handoff::DEFAULT_WAIT_SECONDS;
    if (a.error.empty() && c.has(PIPE_WAIT) && !pipe_handoff::parseWaitSeconds(c.value(PIPE_WAIT), pipeWait))
        a.error = "--pipe-wait takes whole seconds from 0 to " + std::to_string(pipe_handoff::MAX_WAIT_SECONDS) +
                  ", not '" + c.value(PIPE_WAIT) + "'";
    a.help = a.error.empty() && c.has(HELP);
    a.version = a.error.empty() && !a.help && c.has(VERSION);
    a.usage = !a.error.empty() || (!a.help && !a.version && c.names.size() != 2);
    if (c.names.size() == 2)
        a.gtifname = c.names[0], a.binname = c.names[1];
    a.names = c.names;
    a.quiet = c.has(QUIET);
    a.options = ConversionOptions{c.has(BSQ), c.has(OUTER), c.has(FSYNC), pipeWait, !a.quiet};
    return a;
}

namespace {

std::string usageText(const std::string& program)
{
    return "Usage : " + program +
           " [--convert-to-BSQ] [--outer-corners] [--fsync] [--pipe-wait=SECONDS] [-q] geotiff_file_name "
           "binary_file_name\n"
           "--convert-to-BSQ : needed when the result is going to be translated to HDF-EOS and served by VELTRAX "
           "WCS.\n"
           "--outer-corners : the grid's box holds the raster's outer edges, not its first and last pixels.\n"
           "--fsync : both files reach the disk before they are moved into place (slower).\n"
           "--pipe-wait=SECONDS : into a named pipe, how long to wait for its reader (60).\n"
           "-q, --quiet : nothing on standard error but a refusal: no notes, no progress.\n";
}

std::string helpText(const std::string& program)
{
    return usageText(program) +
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

} // namespace

int rastdumpMain(const std::vector<std::string>& args)
{
    const std::string program = args.empty() ? "rastdump" : args[0];
    const RastdumpArgs a = parseArgs(args);
    if (!a.error.empty())
        writeLine(STDERR_FILENO, "rastdump: " + a.error);
    if (a.help || a.usage || a.version) {
        std::cout << (a.version ? versionText() : a.help ? helpText(program) : usageText(program)) << std::flush;
        // A reader may wait at a pipe among the names, for a conversion that does not come.
        for (const std::string& name : a.names)
            if (pipe_handoff::isPipe(name))
                pipe_handoff::letReaderGo(name, a.options.pipeWaitSeconds, waitNotice(a.options, name));
        return a.help || a.version ? 0 : -1;
    }
    // A reader that goes away must fail the write (and so the run, cleanly), not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    useWholeLinesForTiffMessages(!a.quiet);
    const Conversion c = convert(a.gtifname, a.binname, a.options);
    // A command in a reason names the GeoTIFF the user gave.
    if (!a.quiet)
        for (const auto& note : c.notes)
            writeLine(STDERR_FILENO, "rastdump: " + a.gtifname + ": " + withFileNames(note, a.gtifname));
    if (c.outcome.failed())
        writeLine(STDERR_FILENO, refusalLine("rastdump", c.outcome.subject, c.outcome.code,
                                             shortNameOf(c.outcome.code),
                                             withFileNames(c.outcome.reason, a.gtifname)));
    if (!c.outcome.failed() && !c.outcome.unsynced.empty()) {
        writeLine(STDERR_FILENO, "rastdump: " + a.binname + ": in place with its sidecar, but not synced to the disk: " +
                                     c.outcome.unsynced);
        return UNSYNCED_STATUS;
    }
    return c.outcome.failed() ? -1 : 0;
}

int rastdump(std::string filename, std::string binname, bool toBSQ)
{
    return convert(filename, binname, toBSQ).outcome.code;
}

Conversion convert(const std::string& filename, const std::string& binname, const ConversionOptions& options,
                   CopyControl* control)
{
    Conversion c;
    Description d;
    c.outcome = convertInto(filename, binname, options, control, d);
    if (c.outcome.subject.empty())
        c.outcome.subject = filename;
    c.notes = d.notes;
    return c;
}
