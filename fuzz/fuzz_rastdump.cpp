// The whole rastdump conversion on arbitrary bytes as the GeoTIFF, as stored and
// band-sequential. On failure nothing may appear at the target names (and an earlier file
// there stays as it was); on success the raw file holds exactly the raster the sidecar
// describes, and the two orders hold the same samples.

#include "fuzz_support.h"

#include "metadata.h"
#include "rasters.h"
#include "rastdump.h"

#include <tiffio.h>

#include <cstdint>
#include <cstring>

namespace {

// Rasters beyond this are not converted: a few bytes of deflate data can describe
// gigabytes, and the fuzzer is after faults, not disk space.
const uint64_t kMaxRasterBytes = 16u << 20;

void quiet(const char*, const char*, va_list) {}

// What the TIFF itself claims, read without our code; false when libtiff refuses it.
bool withinBound(const std::string& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return true;   // rastdump must refuse it, which is worth running
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFClose(tif);
    return uint64_t(w) * h * spp * ((bps + 7) / 8) <= kMaxRasterBytes;
}

const char kEarlierRaw[] = "raw file of an earlier run";
const char kEarlierMet[] = "sidecar of an earlier run";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libtiff reports every oddity of a mangled file on stderr; the programs keep that.
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fuzzsupport;
    const kit::ScopedTempDir& dir = scratch();
    dir.clear();
    const std::string in = dir.file("in.tif");
    writeBytes(in, data, size);
    if (!withinBound(in))
        return 0;

    // As stored into an empty directory; band-sequential over the files of an earlier run.
    const std::string bip = dir.file("bip.raw"), bsq = dir.file("bsq.raw");
    writeBytes(bsq, kEarlierRaw, sizeof kEarlierRaw - 1);
    writeBytes(bsq + ".met", kEarlierMet, sizeof kEarlierMet - 1);

    const int rcBip = rastdump(in, bip, false);
    const int rcBsq = rastdump(in, bsq, true);
    FUZZ_CHECK(rcBip == rcBsq, "the order asked for does not change whether the input is accepted");

    std::vector<std::string> expected = {"bsq.raw", "bsq.raw.met", "in.tif"};
    if (rcBip != RD_OK) {
        FUZZ_CHECK(dir.entries() == expected, "a failed run leaves no file behind");
        FUZZ_CHECK(kit::readFile(bsq) == kEarlierRaw, "earlier raw file intact");
        FUZZ_CHECK(kit::readFile(bsq + ".met") == kEarlierMet, "earlier sidecar intact");
        return 0;
    }

    expected = {"bip.raw", "bip.raw.met", "bsq.raw", "bsq.raw.met", "in.tif"};
    FUZZ_CHECK(dir.entries() == expected, "exactly the two outputs of each run");
    const Metadata mBip(bip), mBsq(bsq);
    for (const Metadata* m : {&mBip, &mBsq}) {
        FUZZ_CHECK(m->width > 0 && m->height > 0 && m->band > 0 && m->byteSize() > 0,
                   "sidecar describes a raster");
    }
    FUZZ_CHECK(mBip.width == mBsq.width && mBip.height == mBsq.height && mBip.band == mBsq.band &&
                   mBip.dataType == mBsq.dataType,
               "both orders describe the same raster");
    const std::string rawBip = kit::readFile(bip), rawBsq = kit::readFile(bsq);
    const uint64_t bytes = uint64_t(mBip.width) * mBip.height * mBip.band * mBip.byteSize();
    FUZZ_CHECK(rawBip.size() == bytes, "raw file size as the sidecar says");
    FUZZ_CHECK(rawBsq.size() == bytes, "band-sequential raw file size as the sidecar says");
    FUZZ_CHECK(mBsq.dimOrder == 0, "band-sequential sidecar says so");
    FUZZ_CHECK(mBip.dimOrder == 0 || mBip.dimOrder == 2, "stored order is BSQ or BIP");
    if (mBip.dimOrder == 2 && mBip.band > 1)
        FUZZ_CHECK(rawBsq == kit::toBandSequential(rawBip, mBip.width, mBip.height, mBip.band, 2, mBip.byteSize()), "same samples in both orders");
    else
        FUZZ_CHECK(rawBsq == rawBip, "one band or separate planes: both orders alike");
    return 0;
}
