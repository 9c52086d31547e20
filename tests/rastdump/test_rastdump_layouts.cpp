#include "layouts.h"
#include "rastdump_test_util.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <thread>

using namespace rdtest;
using kit::pixelsOf;
using kit::readFile;

namespace {

struct PathRun {
    int rc = -1;
    CopyPath used = CopyPath::Decoded;
    std::string raw;
    std::vector<std::string> met;
};

PathRun convertWith(const ScopedTempDir& dir, const std::string& tif, bool toBSQ, bool allowStored,
                const std::string& out)
{
    CopyControl control;
    control.allowStored = allowStored;
    PathRun r;
    r.rc = convert(tif, dir.file(out), toBSQ, &control).outcome.code;
    r.used = control.used;
    if (r.rc == RD_OK) {
        r.raw = readFile(dir.file(out));
        r.met = kit::readLines(dir.file(out + ".met"));
    }
    return r;
}

} // namespace

// Every layout of the catalogue, in both orders, gives the dense raster the sidecar describes.
// Where libtiff would hand out the stored strip bytes unchanged they are used (copied as they
// lie, or read without libtiff for the split into bands), and must give exactly the file that
// decoding gives.
TEST(RastdumpLayouts, EveryLayoutGivesTheDenseRasterOnEveryPath)
{
    for (const auto& layout : kit::rasterLayouts()) {
        const GeoTiffDesc& s = layout.desc;
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("in.tif"), s);
        for (bool toBSQ : {false, true}) {
            SCOPED_TRACE(layout.name + (toBSQ ? ", band-sequential" : ", as stored"));
            const PathRun fast = convertWith(dir, dir.file("in.tif"), toBSQ, true, "fast.raw");
            const PathRun slow = convertWith(dir, dir.file("in.tif"), toBSQ, false, "slow.raw");
            ASSERT_EQ(fast.rc, RD_OK);
            ASSERT_EQ(slow.rc, RD_OK);
            EXPECT_EQ(fast.used, layout.storedCopy ? CopyPath::Stored : CopyPath::Decoded);
            EXPECT_EQ(slow.used, CopyPath::Decoded);
            EXPECT_TRUE(fast.raw == slow.raw);
            EXPECT_EQ(fast.met, slow.met);
            // The checksum of the pair, summed on the way out or read back, is XXH3 of the whole.
            std::string lines;
            for (size_t i = 0; i + 1 < fast.met.size(); ++i)
                lines += fast.met[i] + "\n";
            EXPECT_EQ(fast.met.back(), kit::checksumLine(lines, fast.raw));
            const bool bandSequential = toBSQ || s.planar == 2;
            EXPECT_EQ(fast.raw.size(), size_t(s.width) * s.height * s.samples * kit::sampleBytes(s));
            EXPECT_EQ(metValue(fast.met, "dimOrder"), bandSequential ? "0" : "2");
            if (!layout.lossy) {
                EXPECT_TRUE(fast.raw == (bandSequential ? kit::bandSequentialOf(s) : pixelsOf(s)));
            }
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fast.raw", "fast.raw.met", "in.tif",
                                                               "slow.raw", "slow.raw.met"}));
        }
    }
}

// A pipe takes no in-kernel copy; the plain copy that takes over must deliver the same bytes.
TEST(RastdumpStoredCopy, PipeAsOutputGetsTheSameBytes)
{
    GeoTiffDesc s;
    s.width = 300;
    s.height = 257;
    s.samples = 3;
    s.rowsPerStrip = 16;
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), s);
    ASSERT_EQ(::mkfifo(dir.file("pipe.raw").c_str(), 0600), 0);

    std::string received;
    std::thread reader([&] {
        std::ifstream in(dir.file("pipe.raw"), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    CopyControl control;
    const int rc = convert(dir.file("in.tif"), dir.file("pipe.raw"), false, &control).outcome.code;
    if (rc != RD_OK) {
        // Unblock the reader: opening the pipe for writing lets it see the end.
        std::ofstream(dir.file("pipe.raw"), std::ios::binary).close();
    }
    reader.join();
    ASSERT_EQ(rc, RD_OK);
    EXPECT_EQ(control.used, CopyPath::Stored);
    EXPECT_TRUE(received == pixelsOf(s));
}

// Every band count and sample size through the split into bands, against a plain reference.
TEST(RastdumpBlocks, BandSplitForEveryBandCountAndSampleSize)
{
    for (uint16_t bits : {8, 16, 32, 64}) {
        for (uint16_t samples : {2, 3, 4, 5, 7}) {
            GeoTiffDesc s;
            s.width = 33;
            s.height = 9;
            s.samples = samples;
            s.bits = bits;
            s.rowsPerStrip = 4;
            ScopedTempDir dir;
            Result o = convertFixture(dir, s, true);
            ASSERT_EQ(o.rc, RD_OK) << bits << " bits, " << samples << " bands";
            EXPECT_TRUE(o.raw == kit::bandSequentialOf(s))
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
    s.scale[0] = s.scale[1] = 0.0625;   // 2200 rows of a quarter degree would leave the earth
    s.rowsPerStrip = s.height;   // 17 MB in one strip
    s.compression = COMPRESSION_LZW;
    const std::string bip = pixelsOf(s);
    for (bool toBSQ : {false, true}) {
        ScopedTempDir dir;
        Result o = convertFixture(dir, s, toBSQ);
        ASSERT_EQ(o.rc, RD_OK) << toBSQ;
        EXPECT_TRUE(o.raw == (toBSQ ? kit::bandSequentialOf(s) : bip)) << toBSQ;
    }
}

#ifdef PROJ_SONAME
// Loading libproj and the libraries behind it costs more than converting a small raster: WGS 84
// and its UTM zones must be read without it, while a code that needs PROJ's database still
// gets it.
TEST(RastdumpLinking, ProjLoadedOnlyForCodesThatNeedItsDatabase)
{
    auto projLoaded = [] {
        void* handle = ::dlopen(PROJ_SONAME, RTLD_LAZY | RTLD_NOLOAD);
        if (handle)
            ::dlclose(handle);
        return handle != nullptr;
    };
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
        {"web mercator", GeoTiffDesc::Projected, 3857, RD_OK, true},
    };
    for (const auto& c : cases) {
        GeoTiffDesc s;
        s.georef = c.georef;
        s.pcs = c.pcs;
        s.gcs = c.georef == GeoTiffDesc::Geographic ? 4326 : 0;
        ScopedTempDir dir;
        EXPECT_EQ(convertFixture(dir, s, false).rc, c.rc) << c.name;
        EXPECT_EQ(projLoaded(), c.loads) << c.name;
    }
}
#endif

// A raster stored south to north or east to west comes out exactly as its twin stored north
// up and west to east: raw file and sidecar, in both orders.
TEST(RastdumpLayouts, FlippedStorageGivesTheFilesOfItsNorthUpTwin)
{
    int flipped = 0;
    for (const auto& layout : kit::rasterLayouts()) {
        if (!layout.desc.southUp && !layout.desc.eastToWest)
            continue;
        ++flipped;
        GeoTiffDesc twin = layout.desc;
        twin.southUp = twin.eastToWest = false;
        for (bool toBSQ : {false, true}) {
            SCOPED_TRACE(layout.name + (toBSQ ? ", band-sequential" : ", as stored"));
            ScopedTempDir a, b;
            const Result fromFlipped = convertFixture(a, layout.desc, toBSQ);
            const Result fromTwin = convertFixture(b, twin, toBSQ);
            ASSERT_EQ(fromFlipped.rc, RD_OK) << fromFlipped.reason;
            ASSERT_EQ(fromTwin.rc, RD_OK) << fromTwin.reason;
            EXPECT_TRUE(fromFlipped.raw == fromTwin.raw);
            EXPECT_EQ(fromFlipped.met, fromTwin.met);
        }
    }
    EXPECT_GE(flipped, 5);
}
