// gridload's whole run on an arbitrary sidecar beside a raw file of the raster's size (4096
// bytes at most; a larger raster meets a short raw file), over an HDF-EOS file of an earlier
// run, in slabs of 16 to 4096 bytes (chosen by the input's length, so that the cut of the field
// varies with the input). A line "xxh3=@" is given the checksum of the pair. A failed run must
// leave the earlier file as it was and nothing else behind; a successful one must replace it
// with an HDF-EOS file whose field holds the raw file's bytes, after checking the checksum the
// sidecar carries. The sidecar of a successful run is then cut short at a place the input
// chooses: that one is refused, or loads the same values for every key it must hold.

#include "fuzz_support.h"

#include "grid_limits.h"
#include "gridload.h"
#include "hdf_ids.h"
#include "pair_checksum.h"
#include "rasters.h"
#include "utils_common.h"
#include "utils_hdf.h"

#include <fcntl.h>

#include <cctype>
#include <cstdint>
#include <vector>

namespace {

// Rasters of up to this many bytes can be written; larger ones meet a short raw file.
const size_t kRawBytes = 4096;
const char kEarlier[] = "HDF-EOS file of an earlier run";
const std::string kPlaceholder = "xxh3=@";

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

/// The record of `text` with its optional keys left out.
Metadata requiredOf(const std::string& text)
{
    Metadata m{CFGReader::fromText(text)};
    m.hasFillValue = m.hasChecksum = false;
    return m;
}

/// Runs gridload on `sidecar` beside `raw` over an earlier output and checks what it leaves.
int loadOnce(const kit::ScopedTempDir& dir, const std::string& sidecar, const std::string& raw, std::int64_t slab)
{
    const std::string rawName = dir.file("in.raw"), hdf = dir.file("out.hdf");
    dir.clear();
    kit::writeFile(rawName, raw);
    kit::writeFile(rawName + ".met", sidecar);
    kit::writeFile(hdf, kEarlier);
    const int rc = gridload(rawName, hdf, slab);
    FUZZ_CHECK(rc == 0 || rc == -1, "result is 0 or -1");
    const std::vector<std::string> expected = {"in.raw", "in.raw.met", "out.hdf"};
    FUZZ_CHECK(dir.entries() == expected, "no temporary left behind");
    if (rc != 0) {
        FUZZ_CHECK(kit::readFile(hdf) == kEarlier, "earlier output intact after a failure");
        return rc;
    }
    FUZZ_CHECK(HDFEOSUtils::GetFileType(hdf) == "HDF-EOS", "success leaves an HDF-EOS file");
    FUZZ_CHECK(fieldBytes(hdf) == raw, "the field holds the raw file's bytes");
    Metadata m{CFGReader::fromText(sidecar)};
    for (char& c : m.checksum)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(!m.hasChecksum || "xxh3=" + m.checksum == kit::checksumLine(withoutChecksumLine(sidecar), raw),
               "a checksum loaded is the pair's");
    return rc;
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
    std::string sidecar(reinterpret_cast<const char*>(data), size);
    const std::int64_t raster = rasterBytes(Metadata{CFGReader::fromText(sidecar)});
    const std::string raw = kit::patternBytes(raster > 0 && raster <= std::int64_t(kRawBytes) ? size_t(raster) : kRawBytes);
    const size_t placeholder = sidecar.find(kPlaceholder + "\n");
    if (placeholder != std::string::npos) {
        std::string lines = sidecar;
        lines.erase(placeholder, kPlaceholder.size() + 1);
        sidecar.replace(placeholder, kPlaceholder.size(), kit::checksumLine(lines, raw));
    }
    const kit::ScopedTempDir& dir = scratch();
    const std::int64_t slab = std::int64_t(16) << (size % 9);
    if (loadOnce(dir, sidecar, raw, slab) != 0 || sidecar.empty())
        return 0;
    // Cut short anywhere: refused, or the same values for the keys it must hold.
    const std::string cut = sidecar.substr(0, (size * 7919 + 13) % sidecar.size());
    if (loadOnce(dir, cut, raw, slab) == 0)
        FUZZ_CHECK(sameRecord(requiredOf(cut), requiredOf(sidecar)), "a sidecar cut short loads the same values");
    return 0;
}
