#include "rastdump.h"

#include "describe.h"
#include "pending_file.h"
#include "signal_cleanup.h"
#include "tiff_handles.h"
#include "transfer.h"
#include "version_info.h"

#include <geotiff.h>

#include <csignal>
#include <iostream>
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

// Both outputs are written under temporary names and moved into place only when complete,
// the raw file first, so a sidecar in place always means a complete raw file.
int writeOutputs(const std::string& binname, Metadata& meta, Transfer& transfer)
{
    PendingFile raw(binname);
    PendingFile sidecar(binname + ".met");
    if (!raw.create() || !sidecar.create(".met") || !sidecar.close() || !meta.write(sidecar.tempName()))
        return RD_WRITE_FAILED;
    if (int rc = transfer.run(raw.fd()))
        return rc;

    // A signal between the two renames would leave an earlier sidecar beside the new raw file.
    signal_cleanup::Deferred together;
    if (!raw.commit())
        return RD_WRITE_FAILED;
    if (!sidecar.commit()) {
        // The new raw file is in place; an older sidecar must not describe it.
        ::unlink(sidecar.target().c_str());
        return RD_WRITE_FAILED;
    }
    return RD_OK;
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
    return rastdump(a.gtifname, a.binname, a.toBSQ) == RD_OK ? 0 : -1;
}

int rastdump(std::string filename, std::string binname, bool toBSQ)
{
    return rastdump(filename, binname, toBSQ, nullptr);
}

int rastdump(std::string filename, std::string binname, bool toBSQ, CopyControl* control)
{
    // Read, not mapped: a mapped file counts in the process's memory page by page as it is
    // decoded, and reading strips straight into the block costs no more than copying them
    // out of the mapping.
    TiffPtr tif(XTIFFOpen(filename.c_str(), "rm"));
    if (!tif)
        return RD_OPEN_FAILED;
    Description d;
    if (int rc = describe(tif.get(), filename, toBSQ, d))
        return rc;
    Transfer transfer;
    if (int rc = transfer.prepare(tif.get(), d.layout, toBSQ, control))
        return rc;
    return writeOutputs(binname, d.meta, transfer);
}
