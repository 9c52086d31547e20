// gridload's whole run on an arbitrary sidecar beside a small raw file, over an HDF-EOS
// file of an earlier run, in slabs of 16 to 4096 bytes (chosen by the input's length, so that
// the cut of the field varies with the input). A failed run must leave that file as it was
// and nothing else behind; a successful one must replace it with an HDF-EOS file whose field
// holds the raw file's first bytes.

#include "fuzz_support.h"

#include "gridload.h"
#include "hdf_ids.h"
#include "rasters.h"
#include "utils_hdf.h"

#include <fcntl.h>

#include <cstdint>
#include <vector>

namespace {

// Rasters of up to this many bytes can be written; larger ones meet a short raw file.
const size_t kRawBytes = 4096;
const char kEarlier[] = "HDF-EOS file of an earlier run";

/// The samples of the one field of the HDF file `path`, in native byte order ("" when it has
/// no field that can be read).
std::string fieldBytes(const std::string& path)
{
    SdFileId sd(SDstart(path.c_str(), DFACC_READ));
    SdDataSetId field(SDselect(sd.get(), 0));
    int32 rank = 0, dims[H4_MAX_VAR_DIMS] = {0}, type = 0, nattrs = 0;
    char name[H4_MAX_NC_NAME] = "";
    if (!sd.valid() || !field.valid() || SDgetinfo(field.get(), name, &rank, dims, &type, &nattrs) != 0)
        return "";
    size_t bytes = size_t(DFKNTsize(type));
    std::vector<int32> start(size_t(rank), 0);
    for (int i = 0; i < rank; ++i)
        bytes *= size_t(dims[i]);
    std::string data(bytes, '\0');
    if (SDreaddata(field.get(), start.data(), nullptr, dims, &data[0]) != 0)
        return "";
    return data;
}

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
    const std::string rawBytes = kit::patternBytes(kRawBytes);
    kit::writeFile(raw, rawBytes);
    writeBytes(raw + ".met", data, size);
    writeBytes(hdf, kEarlier, sizeof kEarlier - 1);

    const int rc = gridload(raw, hdf, std::int64_t(16) << (size % 9));
    FUZZ_CHECK(rc == 0 || rc == -1, "result is 0 or -1");
    const std::vector<std::string> expected = {"in.raw", "in.raw.met", "out.hdf"};
    FUZZ_CHECK(dir.entries() == expected, "no temporary left behind");
    if (rc != 0) {
        FUZZ_CHECK(kit::readFile(hdf) == kEarlier, "earlier output intact after a failure");
    } else {
        FUZZ_CHECK(HDFEOSUtils::GetFileType(hdf) == "HDF-EOS", "success leaves an HDF-EOS file");
        const std::string field = fieldBytes(hdf);
        FUZZ_CHECK(!field.empty() && rawBytes.compare(0, field.size(), field) == 0,
                   "the field holds the raw file's first bytes");
    }
    return 0;
}
