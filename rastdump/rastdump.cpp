#include "rastdump.h"

#include "describe.h"
#include "pending_file.h"
#include "signal_cleanup.h"
#include "tiff_handles.h"
#include "tiff_messages.h"
#include "transfer.h"
#include "version_info.h"

#include <geotiff.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

Outcome unwritable(const std::string& path)
{
    return refuse(RD_WRITE_FAILED, errno ? std::strerror(errno) : "cannot be written whole", path);
}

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

// Both outputs are written under temporary names and moved into place only when complete,
// the raw file first, so a sidecar in place always means a complete raw file.
Outcome writeOutputs(const std::string& binname, const Metadata& meta, Transfer& transfer,
                     TiffMessages& messages)
{
    const std::string metname = binname + ".met";
    PendingFile raw(binname);
    PendingFile sidecar(metname);
    errno = 0;
    if (!raw.create())
        return unwritable(binname);
    if (!sidecar.create() || !meta.writeTo(sidecar.fd()))
        return unwritable(metname);
    // Pixels a codec only warned about are made up: refused as damage like those it rejects.
    messages.watchDecoding(true);
    const Outcome moved = transfer.run(raw.fd(), binname);
    messages.watchDecoding(false);
    if (moved.failed())
        return moved;
    if (!messages.damage().empty())
        return refuse(RD_READ_FAILED, messages.damage());

    // A signal between the two renames would leave an earlier sidecar beside the new raw file.
    signal_cleanup::Deferred together;
    errno = 0;
    if (!raw.commit())
        return unwritable(binname);
    if (!sidecar.commit()) {
        const Outcome o = unwritable(metname);
        // The new raw file is in place; an older sidecar must not describe it.
        ::unlink(sidecar.target().c_str());
        return o;
    }
    return {};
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

Outcome convertInto(const std::string& filename, const std::string& binname, bool toBSQ, CopyControl* control,
                    Description& d)
{
    if (Outcome o = openable(filename); o.failed())
        return o;
    TiffMessages messages(filename);
    TiffPtr tif = messages.open();
    if (!tif)
        return refuse(RD_OPEN_FAILED, "not a TIFF file that libtiff can read");
    if (Outcome o = describe(tif.get(), filename, toBSQ, d); o.failed())
        return o;
    Transfer transfer;
    if (Outcome o = transfer.prepare(tif.get(), d.layout, toBSQ, control); o.failed())
        return o;
    return writeOutputs(binname, d.meta, transfer, messages);
}

} // namespace

RastdumpArgs parseArgs(const std::vector<std::string>& args)
{
    RastdumpArgs a;
    if (args.size() == 2 && args[1] == "--help") {
        a.usage = false;
        a.help = true;
    } else if (args.size() == 2 && args[1] == "--version") {
        a.usage = false;
        a.version = true;
    } else if (args.size() == 3) {
        a = {false, args[1], args[2], false};
    } else if (args.size() == 4 && args[1] == "--convert-to-BSQ") {
        a = {false, args[2], args[3], true};
    }
    return a;
}

int rastdumpMain(const std::vector<std::string>& args)
{
    const RastdumpArgs a = parseArgs(args);
    if (a.usage || a.help) {
        std::cout << "Usage : " << (args.empty() ? "rastdump" : args[0])
                  << " [--convert-to-BSQ] geotiff_file_name binary_file_name\n"
                  << "--convert-to-BSQ : needed when the result is going to be translated to "
                     "HDF-EOS and served by VELTRAX WCS.\n";
        return a.help ? 0 : -1;
    }
    if (a.version) {
        std::cout << versionText();
        return 0;
    }
    // A reader that goes away must fail the write (and so the run, cleanly), not kill it.
    std::signal(SIGPIPE, SIG_IGN);
    const Conversion c = convert(a.gtifname, a.binname, a.toBSQ);
    for (const auto& note : c.notes)
        std::cerr << "rastdump: " << a.gtifname << ": " << note << "\n";
    if (c.outcome.failed())
        std::cerr << "rastdump: " << c.outcome.subject << ": " << c.outcome.reason << "\n";
    return c.outcome.failed() ? -1 : 0;
}

int rastdump(std::string filename, std::string binname, bool toBSQ)
{
    return convert(filename, binname, toBSQ).outcome.code;
}

Conversion convert(const std::string& filename, const std::string& binname, bool toBSQ, CopyControl* control)
{
    Conversion c;
    Description d;
    c.outcome = convertInto(filename, binname, toBSQ, control, d);
    if (c.outcome.subject.empty())
        c.outcome.subject = filename;
    c.notes = d.notes;
    return c;
}
