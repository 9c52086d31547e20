/*
 * Checks that rastdump's copy of the stored strip bytes and its decoding through libtiff write the
 * same raw file and sidecar, and that the stored path is taken only where the test cases allow it.
 * convertWith runs one conversion with a CopyControl: allowStored permits or forbids the stored
 * path, and used reports the path that was taken. The first test runs each case both ways and
 * checks them against reference pixels from pixelsOf. The other tests cover a named pipe as the
 * output, the band split for many band counts and sample sizes, and a strip too large to decode
 * whole. Where PROJ_SONAME is defined, one more test checks when libproj gets loaded.
 */
#include "rastdump_test_util.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <thread>

using namespace rdtest;
using testsupport::pixelsOf;
using testsupport::readFile;
using testsupport::toBandSequential;

namespace {

// rc starts at -1, so a run that never happened cannot pass as RD_OK; raw and met stay empty
// unless the conversion succeeded.
struct PathRun {
    int rc = -1;
    CopyPath used = CopyPath::Decoded;
    std::string raw;
    std::vector<std::string> met;
};

// The sidecar is read from the output name with ".met" appended. Two runs in one directory need
// different out names, or the second would overwrite the first.
PathRun convertWith(const ScopedTempDir& dir, const std::string& tif, bool toBSQ, bool allowStored,
                const std::string& out)
{
    // With allowStored false the run must decode, which makes it the reference for the run that
    // may copy.
    CopyControl control;
    control.allowStored = allowStored;
    PathRun r;
    r.rc = rastdump(tif, dir.file(out), toBSQ, &control);
    // used is read after the call, so it reports the path that rastdump actually took.
    r.used = control.used;
    if (r.rc == RD_OK) {
        r.raw = readFile(dir.file(out));
        r.met = testsupport::readLines(dir.file(out + ".met"));
    }
    return r;
}

} // namespace

// Copying the stored strip bytes, or reading them for the split into bands, must give exactly
// the file that decoding gives, and must be done only where libtiff would hand out those
// bytes unchanged.
TEST(RastdumpStoredCopy, SameFileAsDecodingAndTakenOnlyWhereBytesAreUnchanged)
{
    // Each row becomes one GeoTiffDesc. The rows that must decode swap 16- or 32-bit samples from
    // a big-endian file, decompress, reverse bits (fill order 2) or store tiles. An 8-bit
    // big-endian file has nothing to swap, so it may still be copied.
    static const struct {
        const char* name;
        uint16_t samples, bits, format, planar;
        uint32_t width, height, rowsPerStrip;
        uint16_t compression, predictor, fillOrder;
        bool bigEndian, bigTiff, reverseStrips, tiled;
        bool stored;   // whether the stored bytes may be used
    } cases[] = {
        {"u8 rgb, last strip short", 3, 8, 1, 1, 37, 11, 2, COMPRESSION_NONE, 1, 1, false, false, false, false, true},
        {"u8 rgb, one strip", 3, 8, 1, 1, 37, 11, 11, COMPRESSION_NONE, 1, 1, false, false, false, false, true},
        {"u8 rgb, several blocks of strips", 3, 8, 1, 1, 700, 500, 3, COMPRESSION_NONE, 1, 1, false, false, false, false, true},
        {"u8 separate planes", 3, 8, 1, 2, 37, 11, 4, COMPRESSION_NONE, 1, 1, false, false, false, false, true},
        {"i16 one band", 1, 16, 2, 1, 29, 13, 5, COMPRESSION_NONE, 1, 1, false, false, false, false, true},
        {"u8 big-endian file", 2, 8, 1, 1, 31, 9, 2, COMPRESSION_NONE, 1, 1, true, false, false, false, true},
        {"f64 bigtiff", 2, 64, 3, 1, 13, 7, 3, COMPRESSION_NONE, 1, 1, false, true, false, false, true},
        {"strips stored backwards", 3, 16, 1, 1, 23, 17, 3, COMPRESSION_NONE, 1, 1, false, false, true, false, true},
        {"strips stored backwards, several blocks", 4, 8, 1, 1, 600, 700, 5, COMPRESSION_NONE, 1, 1, false, false, true, false, true},
        {"separate planes stored backwards", 2, 32, 2, 2, 19, 10, 3, COMPRESSION_NONE, 1, 1, false, false, true, false, true},
        // Each of these just misses: libtiff changes the stored bytes on the way out.
        {"i16 big-endian", 2, 16, 2, 1, 29, 13, 5, COMPRESSION_NONE, 1, 1, true, false, false, false, false},
        {"f32 big-endian separate", 2, 32, 3, 2, 29, 13, 5, COMPRESSION_NONE, 1, 1, true, false, false, false, false},
        {"lzw", 3, 8, 1, 1, 37, 11, 2, COMPRESSION_LZW, 1, 1, false, false, false, false, false},
        {"lzw with predictor", 3, 16, 1, 1, 37, 11, 2, COMPRESSION_LZW, 2, 1, false, false, false, false, false},
        {"deflate separate", 3, 8, 1, 2, 37, 11, 2, COMPRESSION_ADOBE_DEFLATE, 1, 1, false, false, false, false, false},
        {"bit-reversed fill order", 3, 8, 1, 1, 37, 11, 2, COMPRESSION_NONE, 1, 2, false, false, false, false, false},
        {"tiled", 3, 8, 1, 1, 40, 35, 2, COMPRESSION_NONE, 1, 1, false, false, false, true, false},
    };
    // Every case is converted in both orders; fast and slow share one temp directory per case.
    for (const auto& c : cases) {
        GeoTiffDesc s;
        s.samples = c.samples;
        s.bits = c.bits;
        s.sampleFormat = c.format;
        s.planar = c.planar;
        s.width = c.width;
        s.height = c.height;
        s.rowsPerStrip = c.rowsPerStrip;
        s.compression = c.compression;
        s.predictor = c.predictor;
        s.fillOrder = c.fillOrder;
        s.bigEndian = c.bigEndian;
        s.bigTiff = c.bigTiff;
        s.reverseStrips = c.reverseStrips;
        s.tiled = c.tiled;
        ScopedTempDir dir;
        testsupport::writeGeoTiff(dir.file("in.tif"), s);
        const std::string bip = pixelsOf(s);
        // The reference split uses c.bits / 8 bytes per sample, e.g. 2 for 16 bits; every depth in
        // the table is a whole number of bytes.
        const std::string bsq = toBandSequential(bip, c.width, c.height, c.samples, c.bits / 8);
        for (bool toBSQ : {false, true}) {
            const PathRun fast = convertWith(dir, dir.file("in.tif"), toBSQ, true, "fast.raw");
            const PathRun slow = convertWith(dir, dir.file("in.tif"), toBSQ, false, "slow.raw");
            ASSERT_EQ(fast.rc, RD_OK) << c.name << " toBSQ=" << toBSQ;
            ASSERT_EQ(slow.rc, RD_OK) << c.name << " toBSQ=" << toBSQ;
            // The fast run reports the stored path only where c.stored allows it; the slow run
            // always decodes.
            EXPECT_EQ(fast.used, c.stored ? CopyPath::Stored : CopyPath::Decoded) << c.name << " toBSQ=" << toBSQ;
            EXPECT_EQ(slow.used, CopyPath::Decoded) << c.name << " toBSQ=" << toBSQ;
            // Whichever path runs, the raw bytes and the sidecar lines must match exactly.
            EXPECT_TRUE(fast.raw == slow.raw) << c.name << " toBSQ=" << toBSQ;
            EXPECT_EQ(fast.met, slow.met) << c.name << " toBSQ=" << toBSQ;
            // Separate planes (planar 2) are already stored band after band, so they give the
            // band-sequential bytes even when toBSQ is false.
            EXPECT_TRUE(fast.raw == (toBSQ || c.planar == 2 ? bsq : bip)) << c.name << " toBSQ=" << toBSQ;
        }
    }
}

// A pipe takes no in-kernel copy; the plain copy that takes over must deliver the same bytes.
TEST(RastdumpStoredCopy, PipeAsOutputGetsTheSameBytes)
{
    // 257 rows at 16 rows per strip make 17 strips, the last holding one row (257 = 16·16 + 1).
    GeoTiffDesc s;
    s.width = 300;
    s.height = 257;
    s.samples = 3;
    s.rowsPerStrip = 16;
    ScopedTempDir dir;
    testsupport::writeGeoTiff(dir.file("in.tif"), s);
    // Opening a FIFO blocks until the other end is opened too, so the reader has to run on its own
    // thread.
    ASSERT_EQ(::mkfifo(dir.file("pipe.raw").c_str(), 0600), 0);

    std::string received;
    // The reader sees end of file only once the writer closes the pipe.
    std::thread reader([&] {
        std::ifstream in(dir.file("pipe.raw"), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    CopyControl control;
    const int rc = rastdump(dir.file("in.tif"), dir.file("pipe.raw"), false, &control);
    // If rastdump failed before opening the pipe, the reader would stay blocked in open; opening
    // and closing the pipe for writing releases it.
    if (rc != RD_OK) {
        // Unblock the reader: opening the pipe for writing lets it see the end.
        std::ofstream(dir.file("pipe.raw"), std::ios::binary).close();
    }
    // Joining comes before the assertions, so a failed ASSERT cannot return while the thread is
    // still running.
    reader.join();
    ASSERT_EQ(rc, RD_OK);
    // The stored path is still reported, although the pipe gets a plain copy instead of an
    // in-kernel one.
    EXPECT_EQ(control.used, CopyPath::Stored);
    EXPECT_TRUE(received == pixelsOf(s));
}

// Every band count and sample size through the split into bands, against a plain reference.
TEST(RastdumpBlocks, BandSplitForEveryBandCountAndSampleSize)
{
    // That is 4 depths × 5 band counts = 20 conversions. With 9 rows at 4 rows per strip, the last
    // strip holds a single row.
    for (uint16_t bits : {8, 16, 32, 64}) {
        for (uint16_t samples : {2, 3, 4, 5, 7}) {
            GeoTiffDesc s;
            s.width = 33;
            s.height = 9;
            s.samples = samples;
            s.bits = bits;
            s.rowsPerStrip = 4;
            ScopedTempDir dir;
            Outcome o = convert(dir, s, true);
            ASSERT_EQ(o.rc, RD_OK) << bits << " bits, " << samples << " bands";
            // The reference takes bits / 8 bytes per sample, e.g. 8 for 64 bits.
            EXPECT_TRUE(o.raw == toBandSequential(pixelsOf(s), s.width, s.height, samples, bits / 8))
                << bits << " bits, " << samples << " bands";
        }
    }
}

// A compressed strip too large to hold whole is decoded a scanline at a time, in both orders.
TEST(RastdumpBlocks, StripLargerThanTheDecodingLimit)
{
    GeoTiffDesc s;
    s.width = 2600;
    s.height = 2200;
    s.samples = 3;
    // 2600 × 2200 × 3 one-byte samples = 17,160,000 bytes in a single LZW strip.
    s.rowsPerStrip = s.height;   // 17 MB in one strip
    s.compression = COMPRESSION_LZW;
    const std::string bip = pixelsOf(s);
    for (bool toBSQ : {false, true}) {
        ScopedTempDir dir;
        Outcome o = convert(dir, s, toBSQ);
        ASSERT_EQ(o.rc, RD_OK) << toBSQ;
        EXPECT_TRUE(o.raw == (toBSQ ? toBandSequential(bip, s.width, s.height, 3, 1) : bip)) << toBSQ;
    }
}

#ifdef PROJ_SONAME
// Loading libproj and the libraries behind it costs more than converting a small raster: WGS 84
// and its UTM zones must be read without it, while a code that needs PROJ's database still
// gets it.
TEST(RastdumpLinking, ProjLoadedOnlyForCodesThatNeedItsDatabase)
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process and never loads it.
    // The handle is closed at once to drop the reference that dlopen added.
    auto projLoaded = [] {
        void* handle = ::dlopen(PROJ_SONAME, RTLD_LAZY | RTLD_NOLOAD);
        if (handle)
            ::dlclose(handle);
        return handle != nullptr;
    };
    // A loaded library stays in the process, so after an earlier load the check would prove
    // nothing.
    if (projLoaded())
        GTEST_SKIP() << "an earlier test in this process loaded libproj; run this one alone, as ctest does";
    static const struct {
        const char* name;
        GeoTiffDesc::Georef georef;
        int pcs;
        int rc;
        bool loads;
    } cases[] = {
        {"geographic WGS 84", GeoTiffDesc::Geographic, 0, RD_OK, false},
        {"WGS 84 / UTM 33N", GeoTiffDesc::Projected, 32633, RD_OK, false},
        {"WGS 84 / UTM 33S", GeoTiffDesc::Projected, 32733, RD_OK, false},
        {"web mercator", GeoTiffDesc::Projected, 3857, RD_BAD_PROJECTION, true},
    };
    // The one case that loads PROJ comes last: after it, projLoaded stays true for the rest of the
    // process.
    for (const auto& c : cases) {
        GeoTiffDesc s;
        s.georef = c.georef;
        s.pcs = c.pcs;
        // Only the geographic case names GCS 4326; the projected cases rely on pcs alone.
        s.gcs = c.georef == GeoTiffDesc::Geographic ? 4326 : 0;
        ScopedTempDir dir;
        EXPECT_EQ(convert(dir, s, false).rc, c.rc) << c.name;
        // This is checked after every case, so the first case that loads libproj is the one that
        // fails.
        EXPECT_EQ(projLoaded(), c.loads) << c.name;
    }
}
#endif
