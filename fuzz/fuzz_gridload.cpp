// gridload's whole run on an arbitrary sidecar beside a small raw file, over an HDF-EOS
// file of an earlier run. A failed run must leave that file as it was and nothing else
// behind; a successful one must replace it with an HDF-EOS file.

#include "fuzz_support.h"

#include "gridload.h"
#include "rasters.h"
#include "utils_hdf.h"

#include <fcntl.h>

#include <cstdint>

namespace {

// Rasters of up to this many bytes can be written; larger ones meet a short raw file.
const size_t kRawBytes = 4096;
const char kEarlier[] = "HDF-EOS file of an earlier run";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // gridload reports on standard output; libFuzzer reports on standard error.
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        ::dup2(devnull, 1);
        ::close(devnull);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fuzzsupport;
    const kit::ScopedTempDir& dir = scratch();
    dir.clear();
    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
    kit::writeFile(raw, kit::patternBytes(kRawBytes));
    writeBytes(raw + ".met", data, size);
    writeBytes(hdf, kEarlier, sizeof kEarlier - 1);

    const int rc = gridload(raw, hdf);
    FUZZ_CHECK(rc == 0 || rc == -1, "result is 0 or -1");
    const std::vector<std::string> expected = {"in.raw", "in.raw.met", "out.hdf"};
    FUZZ_CHECK(dir.entries() == expected, "no temporary left behind");
    if (rc != 0)
        FUZZ_CHECK(kit::readFile(hdf) == kEarlier, "earlier output intact after a failure");
    else
        FUZZ_CHECK(HDFEOSUtils::GetFileType(hdf) == "HDF-EOS", "success leaves an HDF-EOS file");
    return 0;
}
