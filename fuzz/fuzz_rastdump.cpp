// The whole rastdump conversion on arbitrary bytes as the GeoTIFF, as stored and
// band-sequential. On failure nothing may appear at the target names (and an earlier file
// there stays as it was); on success the raw file holds exactly the raster the sidecar
// describes, the sidecar ends with the checksum of the pair, and the two orders hold the same
// samples.

#include "fuzz_support.h"

#include "geotiff_fixture.h"
#include "grid_codes.h"
#include "metadata.h"
#include "pair_checksum.h"
#include "rasters.h"
#include "rastdump.h"

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <utility>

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

// The raster converted is stored again, north up and flipped, in a layout the input's bytes
// choose; both must give the same files. Up to this size, so that the fuzzer keeps its pace.
const uint64_t kMaxPairBytes = 1u << 20;

void checkFlippedAndTwin(const kit::ScopedTempDir& dir, const Metadata& m, const std::string& bsq,
                         const uint8_t* data, size_t size)
{
    unsigned choice = 0;
    for (size_t i = 0; i < size; ++i)
        choice = choice * 31 + data[i];
    kit::GeoTiffDesc twin;
    twin.width = m.width, twin.height = m.height, twin.samples = static_cast<uint16_t>(m.band);
    twin.bits = static_cast<uint16_t>(m.byteSize() * 8);
    twin.sampleFormat = m.dataType == numtype::FLOAT32 || m.dataType == numtype::FLOAT64 ? 3
                      : m.dataType == numtype::INT8 || m.dataType == numtype::INT16 ||
                                m.dataType == numtype::INT32 || m.dataType == numtype::INT64 ? 2 : 1;
    twin.planar = choice & 1 ? 2 : 1;
    twin.tiled = choice & 2;
    twin.rowsPerStrip = 1 + (choice >> 8) % 7;
    twin.compression = choice & 4 ? 8 : 1;   // deflate or none
    // Pixel-interleaved, as the fixture takes them.
    const size_t px = size_t(m.width) * m.height, b = m.byteSize();
    twin.pixels.assign(bsq.size(), '\0');
    for (size_t p = 0; p < px; ++p)
        for (size_t band = 0; band < size_t(m.band); ++band)
            std::memcpy(&twin.pixels[(p * m.band + band) * b], &bsq[(band * px + p) * b], b);
    kit::GeoTiffDesc flipped = twin;
    flipped.southUp = choice & 8;
    flipped.eastToWest = !flipped.southUp || (choice & 16);

    kit::writeGeoTiff(dir.file("twin.tif"), twin);
    kit::writeGeoTiff(dir.file("flipped.tif"), flipped);
    for (bool toBSQ : {false, true}) {
        FUZZ_CHECK(rastdump(dir.file("twin.tif"), dir.file("twin.raw"), toBSQ) == RD_OK, "twin converted");
        FUZZ_CHECK(rastdump(dir.file("flipped.tif"), dir.file("flipped.raw"), toBSQ) == RD_OK, "flipped converted");
        FUZZ_CHECK(kit::readFile(dir.file("twin.raw")) == kit::readFile(dir.file("flipped.raw")),
                   "a flipped raster gives its north-up twin's raw file");
        // All but the first line, the grid name taken from the file name, and the checksum,
        // which covers that line.
        auto described = [&dir](const char* name) {
            const std::string met = withoutChecksumLine(kit::readFile(dir.file(name)));
            return met.substr(met.find('\n'));
        };
        FUZZ_CHECK(described("twin.raw.met") == described("flipped.raw.met"),
                   "a flipped raster gives its north-up twin's sidecar");
    }
    // The last run was band-sequential, as `bsq` is.
    FUZZ_CHECK(kit::readFile(dir.file("twin.raw")) == bsq, "the twin holds the raster it was written from");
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
    for (const auto& [raw, m] : {std::make_pair(bip, &mBip), std::make_pair(bsq, &mBsq)}) {
        const std::string met = kit::readFile(raw + ".met");
        FUZZ_CHECK(m->hasChecksum && "xxh3=" + m->checksum == kit::checksumLine(withoutChecksumLine(met), kit::readFile(raw)),
                   "the sidecar carries the checksum of the pair");
    }
    FUZZ_CHECK(mBsq.dimOrder == 0, "band-sequential sidecar says so");
    FUZZ_CHECK(mBip.dimOrder == 0 || mBip.dimOrder == 2, "stored order is BSQ or BIP");
    if (mBip.dimOrder == 2 && mBip.band > 1)
        FUZZ_CHECK(rawBsq == kit::toBandSequential(rawBip, mBip.width, mBip.height, mBip.band, 2, mBip.byteSize()), "same samples in both orders");
    else
        FUZZ_CHECK(rawBsq == rawBip, "one band or separate planes: both orders alike");
    if (bytes <= kMaxPairBytes)
        checkFlippedAndTwin(dir, mBsq, rawBsq, data, size);
    return 0;
}
