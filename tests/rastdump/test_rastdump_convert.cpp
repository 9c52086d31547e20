/*
 * Tests for rastdump, which turns a GeoTIFF into a raw raster file plus a ".met" sidecar of
 * key=value lines. Each test describes a raster in a GeoTiffDesc and writes it either through
 * convertFixture or through kit::writeGeoTiff into a ScopedTempDir. It then runs rastdump and
 * checks the result code, the raw bytes, the sidecar lines and the directory listing. Failure
 * tests put "earlier" files in place first and check that a refused run leaves them untouched and
 * adds no file. The last test calls describe directly on an open TIFF handle to check the notes it
 * gives from the tags alone.
 */
#include "describe.h"
#include "rastdump_test_util.h"
#include "rasters.h"
#include "tiff_handles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <random>

using namespace rdtest;
using kit::fileExists;
using kit::pixelsOf;
using kit::readFile;
using kit::writeFile;

namespace {

// Directory listing expected after a successful convertFixture run, in the sorted order that
// entries() gives: the written input and both outputs.
const std::vector<std::string> kOutputs = {"in.tif", "out.raw", "out.raw.met"};

// Three samples per pixel; every other field keeps the GeoTiffDesc default.
GeoTiffDesc rgb(uint32_t w, uint32_t h)
{
    GeoTiffDesc s;
    s.width = w;
    s.height = h;
    s.samples = 3;
    return s;
}

} // namespace

// Output as stored must repeat the interleaved input bytes exactly, while band-sequential output
// gathers each band's four samples in pixel order; the sidecar's dimOrder tells the two apart.
TEST(RastdumpLayout, TwoByTwoRgbAsStoredAndBandSequential)
{
    GeoTiffDesc s = rgb(2, 2);
    // R00 G00 B00 R01 G01 B01 R10 G10 B10 R11 G11 B11
    s.pixels = "\x10\x20\x30\x11\x21\x31\x12\x22\x32\x13\x23\x33";
    ScopedTempDir a, b;
    Result bip = convertFixture(a, s, false);
    Result bsq = convertFixture(b, s, true);
    ASSERT_EQ(bip.rc, RD_OK);
    ASSERT_EQ(bsq.rc, RD_OK);
    EXPECT_EQ(bip.raw, s.pixels);
    // Sample k of pixel p lands at k × 4 + p: the green sample of the third pixel, 0x22, goes to
    // index 1 × 4 + 2 = 6.
    EXPECT_EQ(bsq.raw, std::string("\x10\x11\x12\x13\x20\x21\x22\x23\x30\x31\x32\x33"));
    EXPECT_EQ(metValue(bip.met, "dimOrder"), "2");
    EXPECT_EQ(metValue(bsq.met, "dimOrder"), "0");
    EXPECT_EQ(bip.files, kOutputs);
}

// Neither block shape divides the image evenly: 200 rows in strips of 7 leave a last strip of 4
// rows, and 64 × 48 tiles over 300 × 200 leave partial tiles at the right and bottom edges.
TEST(RastdumpLayout, TiledAndStrippedRasterGiveIdenticalFiles)
{
    for (bool toBSQ : {false, true}) {
        GeoTiffDesc strips = rgb(300, 200);
        strips.rowsPerStrip = 7;
        GeoTiffDesc tiles = strips;
        tiles.tiled = true;
        tiles.tileWidth = 64;
        tiles.tileHeight = 48;
        ScopedTempDir a, b;
        Result s = convertFixture(a, strips, toBSQ);
        Result t = convertFixture(b, tiles, toBSQ);
        ASSERT_EQ(s.rc, RD_OK);
        ASSERT_EQ(t.rc, RD_OK);
        // EXPECT_TRUE keeps a failure from printing both 180000-byte buffers (300 × 200 × 3).
        EXPECT_TRUE(s.raw == t.raw) << "toBSQ=" << toBSQ;
        // The sidecars must match too, checksum line included, so the block shape leaves no trace
        // in the outputs.
        EXPECT_EQ(s.met, t.met);
    }
}

TEST(RastdumpLayout, BandSequentialRasterLargerThanOneBatch)
{
    // Several write batches, including a short last one, must land at their places.
    GeoTiffDesc s = rgb(1500, 2100);
    s.scale[0] = s.scale[1] = 0.0625;   // 2100 rows of a quarter degree would leave the earth
    // At 16 bits the raw file holds 1500 × 2100 × 3 × 2 = 18900000 bytes.
    s.bits = 16;
    s.rowsPerStrip = 64;
    ScopedTempDir dir;
    Result o = convertFixture(dir, s, true);
    ASSERT_EQ(o.rc, RD_OK);
    // kit::bandSequentialOf builds the expected planar bytes from the description itself, apart
    // from rastdump.
    EXPECT_TRUE(o.raw == kit::bandSequentialOf(s));
}

TEST(RastdumpLayout, SubsampledChromaIsRefused)
{
    // Uncompressed subsampled YCbCr has no dense scanlines that a sidecar could describe.
    GeoTiffDesc s = rgb(16, 16);
    s.photometric = PHOTOMETRIC_YCBCR;
    s.pixels = std::string(16 * 16 * 3, '\x40');
    ScopedTempDir dir;
    Result o = convertFixture(dir, s, false);
    EXPECT_EQ(o.rc, RD_BAD_LAYOUT);
    // The refusal comes before any output is opened: only the input is left in the directory.
    EXPECT_EQ(o.files, std::vector<std::string>{"in.tif"});
}

// Outputs larger than the new ones must be truncated; if they were appended to or overwritten in
// place, the 100000 'x' bytes or the stale 'y' lines would survive past the new content.
TEST(RastdumpLayout, ExistingOutputsAreReplacedNotAppended)
{
    ScopedTempDir dir;
    writeFile(dir.file("out.raw"), std::string(100000, 'x'));
    writeFile(dir.file("out.raw.met"), std::string(5000, 'y'));
    GeoTiffDesc s;
    Result o = convertFixture(dir, s, false);
    ASSERT_EQ(o.rc, RD_OK);
    EXPECT_EQ(o.raw, pixelsOf(s));
    Metadata keys;   // every key but the fill value
    keys.hasCorners = keys.hasCrs = keys.hasChecksum = true;
    // sidecarLines with corners, crs and checksum set, but no fill value, gives the full line
    // count; a leftover line from the earlier 5000-byte sidecar would make the count differ.
    EXPECT_EQ(o.met.size(), sidecarLines(keys).size());
    EXPECT_EQ(o.files, kOutputs);
}

// Formats follow TIFF's SampleFormat values (1 unsigned, 2 signed, 3 float, 4 void). Depths
// between whole types take the next wider type: 12-bit unsigned expects the same dataType as
// 16-bit. Signed depths that are not whole, floats under 16 bits and unsigned depths over 64 are
// refused, each with its own code.
TEST(RastdumpMetadata, NumberTypeFromSampleFormatAndDepth)
{
    static const struct {
        uint16_t format, bits;
        int rc;
        const char* dataType;
    } cases[] = {
        {2, 8, RD_OK, "20"},  {2, 16, RD_OK, "22"}, {2, 32, RD_OK, "24"}, {2, 64, RD_OK, "26"},
        {3, 32, RD_OK, "5"},  {3, 64, RD_OK, "6"},  {1, 8, RD_OK, "21"},  {1, 16, RD_OK, "23"},
        {1, 32, RD_OK, "25"}, {1, 64, RD_OK, "27"}, {4, 16, RD_OK, "23"},   // void: unsigned
        // Other depths as GDAL delivers them: widened to the next whole type.
        {1, 1, RD_OK, "21"},  {1, 4, RD_OK, "21"},  {1, 7, RD_OK, "21"},  {4, 3, RD_OK, "21"},
        {1, 9, RD_OK, "23"},  {1, 12, RD_OK, "23"}, {1, 15, RD_OK, "23"}, {1, 17, RD_OK, "25"},
        {1, 24, RD_OK, "25"}, {1, 31, RD_OK, "25"}, {3, 16, RD_OK, "5"},  {3, 24, RD_OK, "5"},
        {2, 12, RD_BAD_SIGNED_DEPTH, ""},
        {2, 1, RD_BAD_SIGNED_DEPTH, ""},
        {2, 24, RD_BAD_SIGNED_DEPTH, ""},
        {3, 8, RD_BAD_FLOAT_DEPTH, ""},
        {3, 12, RD_BAD_FLOAT_DEPTH, ""},
        {1, 33, RD_BAD_UNSIGNED_DEPTH, ""},
        {1, 48, RD_BAD_UNSIGNED_DEPTH, ""},
    };
    for (const auto& c : cases) {
        GeoTiffDesc s;
        s.sampleFormat = c.format;
        s.bits = c.bits;
        ScopedTempDir dir;
        Result o = convertFixture(dir, s, false);
        ASSERT_EQ(o.rc, c.rc) << c.format << "/" << c.bits;
        if (c.rc == RD_OK) {
            EXPECT_EQ(metValue(o.met, "dataType"), c.dataType) << c.format << "/" << c.bits;
            // No samples factor appears, so this relies on the default description having one
            // sample per pixel; the size is counted in kit::sampleBytes units rather than from the
            // stored bit count.
            EXPECT_EQ(o.raw.size(), size_t(s.width) * s.height * kit::sampleBytes(s));
            EXPECT_TRUE(o.raw == pixelsOf(s)) << c.format << "/" << c.bits;
        } else {
            // A refused depth leaves only the input behind.
            EXPECT_EQ(o.files, std::vector<std::string>{"in.tif"}) << c.format << "/" << c.bits;
        }
    }
}

// Each row omits one tag, and the expected result is what TIFF's default for it gives: unsigned
// format, one sample, contiguous planes, one bit per sample.
TEST(RastdumpMetadata, AbsentTagsTakeTiffDefaults)
{
    static const struct {
        const char* name;
        bool omitSpp, omitBits, omitPlanar, omitFormat;
        uint16_t bits, format;
        int rc;
        const char* dataType;
    } cases[] = {
        {"no SampleFormat", false, false, false, true, 16, 2, RD_OK, "23"},
        {"no SamplesPerPixel", true, false, false, false, 8, 1, RD_OK, "21"},
        {"no PlanarConfiguration", false, false, true, false, 8, 1, RD_OK, "21"},
        {"no BitsPerSample", false, true, false, false, 1, 1, RD_OK, "21"},
    };
    for (const auto& c : cases) {
        GeoTiffDesc s;
        s.omitSamplesPerPixel = c.omitSpp;
        s.omitBitsPerSample = c.omitBits;
        s.omitPlanarConfig = c.omitPlanar;
        s.omitSampleFormat = c.omitFormat;
        s.bits = c.bits;
        s.sampleFormat = c.format;
        ScopedTempDir dir;
        Result o = convertFixture(dir, s, false);
        ASSERT_EQ(o.rc, c.rc) << c.name;
        if (c.rc == RD_OK) {
            EXPECT_EQ(metValue(o.met, "dataType"), c.dataType) << c.name;
            EXPECT_EQ(metValue(o.met, "band"), "1") << c.name;
            EXPECT_EQ(metValue(o.met, "dimOrder"), "2") << c.name;
        }
    }
}

// The sidecar is compared whole, so the order of its keys is fixed. The gridName comes from
// "dem.north.tif". The corners are those of the first and last pixels: right = -179.99583333 + 6 ×
// 0.00833333333 = -179.94583333002, and bottom = 45.0041666 - 3 × 0.0083333333.
TEST(RastdumpMetadata, GeographicSidecarLineByLine)
{
    GeoTiffDesc s;
    s.width = 7;
    s.height = 4;
    s.tiepoint[3] = -179.99583333;   // model x of raster (0, 0)
    s.tiepoint[4] = 45.0041666;      // model y
    s.scale[0] = 0.00833333333;
    s.scale[1] = 0.0083333333;
    ScopedTempDir dir;
    Result o = convertFixture(dir, s, false, "dem.north.tif");
    ASSERT_EQ(o.rc, RD_OK);
    double left = s.tiepoint[3], up = s.tiepoint[4];
    double right = left + (s.width - 1) * s.scale[0];
    double bottom = up - (s.height - 1) * s.scale[1];
    std::vector<std::string> want = {
        "gridName=dem.north", "width=7", "height=4", "band=1", "dimOrder=2", "dataType=21",
        "projCode=0", "zoneCode=0", "sphereCode=12", "originCode=0", "pixRegCode=0",
        "left=" + formatReal(left), "up=" + formatReal(up), "right=" + formatReal(right),
        "bottom=" + formatReal(bottom)};
    // A geographic raster has all 16 projection parameters at zero.
    for (int i = 0; i < 16; ++i)
        want.push_back("projParam[" + std::to_string(i) + "]=0");
    want.push_back("corners=first-last-pixel");
    want.push_back("crs=EPSG:4326");
    std::string lines;
    for (const auto& line : want)
        lines += line + "\n";
    // The checksum line is built from every line before it, each ended by a newline, together with
    // the raw bytes, and it comes last.
    want.push_back(kit::checksumLine(lines, o.raw));
    EXPECT_EQ(o.met, want);
    EXPECT_EQ(metValue(o.met, "left"), "-179.99583333");
    EXPECT_EQ(metValue(o.met, "right"), "-179.94583333002");
}

// Rows that leave out sphereCode take the "12" of the member initializer. UTM zones come from the
// EPSG code, positive for north and negative for south: 32733 gives -33. A NAD27 projection is
// refused as a datum, and a raster with no GeoTIFF keys as lacking a definition.
TEST(RastdumpMetadata, ProjectionAndZone)
{
    static const struct {
        const char* name;
        GeoTiffDesc::Georef georef;
        int gcs, pcs;
        int rc;
        const char* projCode;
        const char* zoneCode;
        const char* sphereCode = "12";
    } cases[] = {
        {"geographic WGS 84", GeoTiffDesc::Geographic, 4326, 0, RD_OK, "0", "0"},
        {"UTM 33N", GeoTiffDesc::Projected, 0, 32633, RD_OK, "1", "33"},
        {"UTM 1N", GeoTiffDesc::Projected, 0, 32601, RD_OK, "1", "1"},
        {"UTM 60N", GeoTiffDesc::Projected, 0, 32660, RD_OK, "1", "60"},
        {"UTM 33S", GeoTiffDesc::Projected, 0, 32733, RD_OK, "1", "-33"},
        {"UTM 1S", GeoTiffDesc::Projected, 0, 32701, RD_OK, "1", "-1"},
        {"UTM 60S", GeoTiffDesc::Projected, 0, 32760, RD_OK, "1", "-60"},
        {"web mercator", GeoTiffDesc::Projected, 0, 3857, RD_OK, "5", "0", "-1"},
        {"NAD83 geographic", GeoTiffDesc::Geographic, 4269, 0, RD_OK, "0", "0", "8"},
        {"NAD83 / UTM 17N", GeoTiffDesc::Projected, 0, 26917, RD_OK, "1", "17", "8"},
        {"NAD27 / UTM 17N", GeoTiffDesc::Projected, 0, 26717, RD_BAD_DATUM, "", ""},
        {"no GeoTIFF keys", GeoTiffDesc::NoKeys, 0, 0, RD_NO_DEFINITION, "", ""},
    };
    for (const auto& c : cases) {
        GeoTiffDesc s;
        s.georef = c.georef;
        s.gcs = c.gcs;
        s.pcs = c.pcs;
        // Degrees for a geographic raster, metres for a projected one.
        const bool geographic = c.georef == GeoTiffDesc::Geographic;
        // The expected corners show the default raster is 5 × 3 pixels: right = 50 + 4 × 30 = 170
        // and bottom = 42 - 2 × 30 = -18. In metres this gives 500000 + 120 and 4200000 - 60 =
        // 4199940, the latter printed as "4.19994e+06".
        s.tiepoint[3] = geographic ? 50 : 500000;
        s.tiepoint[4] = geographic ? 42 : 4200000;
        s.scale[0] = 30;
        s.scale[1] = 30;
        ScopedTempDir dir;
        // Outputs are put in place first: a success replaces them, and a refusal must leave both
        // as they were, with no new file.
        writeFile(dir.file("out.raw"), "earlier raw");
        writeFile(dir.file("out.raw.met"), "earlier met");
        Result o = convertFixture(dir, s, false);
        ASSERT_EQ(o.rc, c.rc) << c.name;
        if (c.rc == RD_OK) {
            EXPECT_EQ(metValue(o.met, "projCode"), c.projCode) << c.name;
            EXPECT_EQ(metValue(o.met, "zoneCode"), c.zoneCode) << c.name;
            EXPECT_EQ(metValue(o.met, "sphereCode"), c.sphereCode) << c.name;
            EXPECT_EQ(metValue(o.met, "left"), geographic ? "50" : "500000") << c.name;
            EXPECT_EQ(metValue(o.met, "right"), geographic ? "170" : "500120") << c.name;
            EXPECT_EQ(metValue(o.met, "up"), geographic ? "42" : "4.2e+06") << c.name;
            EXPECT_EQ(metValue(o.met, "bottom"), geographic ? "-18" : "4.19994e+06") << c.name;
        } else {
            EXPECT_EQ(o.raw, "earlier raw") << c.name;
            EXPECT_EQ(readFile(dir.file("out.raw.met")), "earlier met") << c.name;
            EXPECT_EQ(o.files, kOutputs) << c.name;
        }
    }
}

TEST(RastdumpMetadata, CornersAreOrderedWhateverTheAxesDirection)
{
    // x grows to the west and y to the north: the transform puts the first pixel at the
    // lower right. The box is that of the raster turned north up: x runs from 20 - 11 x 0.5
    // to 20 and y from 40 to 40 + 6 x 0.25, and the box holds the upper-left corners of the
    // first and last pixels of that raster.
    GeoTiffDesc s;
    s.width = 11;
    s.height = 6;
    s.useMatrix = true;
    // The 4 × 4 model transformation is read by rows: x = 20 - 0.5 × column and y = 40 + 0.25 ×
    // row, so x falls and y rises along the raster.
    double m[16] = {-0.5, 0, 0, 20, 0, 0.25, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(s.matrix, m, sizeof(m));
    ScopedTempDir dir;
    Result o = convertFixture(dir, s, false);
    ASSERT_EQ(o.rc, RD_OK);
    // Right is 20 - 0.5, the upper-left x of the last column, and bottom is 40 + 0.25, one row
    // from the y origin, matching the box the comment above describes.
    EXPECT_EQ(metValue(o.met, "left"), "14.5");
    EXPECT_EQ(metValue(o.met, "right"), "19.5");
    EXPECT_EQ(metValue(o.met, "up"), "41.5");
    EXPECT_EQ(metValue(o.met, "bottom"), "40.25");
}

TEST(RastdumpMetadata, GridNameIsTheFileNameWithoutDirectoryAndExtension)
{
    ScopedTempDir dir;
    // A directory named with a dot checks that only the file name's own extension is cut.
    ASSERT_EQ(::mkdir(dir.file("v1.2").c_str(), 0755), 0);
    static const struct {
        const char* tif;
        const char* grid;
    } cases[] = {
        {"v1.2/dem.north.tif", "dem.north"},
        {"C:\\in\\a.b.c.tif", "a.b.c"},   // a backslash also separates directories
        {"dem", "dem"},
    };
    // Every case writes g.raw and g.raw.met again, so each check reads the sidecar of that case's
    // run.
    for (const auto& c : cases) {
        kit::writeGeoTiff(dir.file(c.tif), GeoTiffDesc());
        ASSERT_EQ(rastdump(dir.file(c.tif), dir.file("g.raw"), false), RD_OK) << c.tif;
        EXPECT_EQ(rdtest::metValue(kit::readLines(dir.file("g.raw.met")), "gridName"), c.grid);
    }
}

// ".met" is appended to the raw path as given, whether it has no extension ("out") or another one
// ("out.bin"). Neither is replaced.
TEST(RastdumpMetadata, SidecarIsRawNamePlusMet)
{
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), GeoTiffDesc());
    ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("out"), false), RD_OK);
    ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("out.bin"), true), RD_OK);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tif", "out", "out.bin", "out.bin.met", "out.met"}));
}

// Inputs are either no TIFF at all, cut short, or carry a block offset pointed far past the end of
// the file. The damaged block is the first strip, the fifth of 8 strips or the ninth of 16 tiles.
// Each input runs in both orders in a fresh directory, with an earlier out.raw that must survive
// and no sidecar appearing.
TEST(RastdumpFailure, BadInputLeavesNothingBehind)
{
    ScopedTempDir dir;
    GeoTiffDesc s = rgb(64, 64);
    s.rowsPerStrip = 8;
    kit::writeGeoTiff(dir.file("strips.tif"), s);
    s.tiled = true;
    kit::writeGeoTiff(dir.file("tiles.tif"), s);
    const std::string strips = readFile(dir.file("strips.tif"));
    const std::string tiles = readFile(dir.file("tiles.tif"));
    const auto stripOffsets = kit::blockOffsets(dir.file("strips.tif"));
    const auto tileOffsets = kit::blockOffsets(dir.file("tiles.tif"));
    ASSERT_EQ(stripOffsets.size(), 8u);
    ASSERT_EQ(tileOffsets.size(), 16u);

    // A fixed seed gives the same "random" input on every run.
    std::mt19937 rng(7);
    std::string random(4096, '\0');
    for (char& ch : random)
        ch = static_cast<char>(rng());

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"random bytes", random},
        {"cut short", strips.substr(0, strips.size() * 2 / 3)},
        {"first strip past the end", kit::patchOffset(strips, stripOffsets[0], 0x7ffffff0)},
        {"strip damaged halfway", kit::patchOffset(strips, stripOffsets[4], 0x7ffffff0)},
        {"tile damaged halfway", kit::patchOffset(tiles, tileOffsets[8], 0x7ffffff0)},
    };
    for (const auto& c : cases) {
        for (bool toBSQ : {false, true}) {
            ScopedTempDir run;
            writeFile(run.file("in.tif"), c.bytes);
            writeFile(run.file("out.raw"), "earlier raw");
            int rc = rastdump(run.file("in.tif"), run.file("out.raw"), toBSQ);
            EXPECT_NE(rc, RD_OK) << c.name;
            EXPECT_EQ(readFile(run.file("out.raw")), "earlier raw") << c.name;
            EXPECT_EQ(run.entries(), (std::vector<std::string>{"in.tif", "out.raw"})) << c.name;
        }
    }
}

// Where the test above only asks for some failure, a bad block offset must give RD_READ_FAILED
// specifically, in both orders.
TEST(RastdumpFailure, DamagedBlockIsAReadFailure)
{
    ScopedTempDir dir;
    GeoTiffDesc s = rgb(64, 64);
    s.rowsPerStrip = 8;
    kit::writeGeoTiff(dir.file("a.tif"), s);
    const auto offsets = kit::blockOffsets(dir.file("a.tif"));
    writeFile(dir.file("b.tif"), kit::patchOffset(readFile(dir.file("a.tif")), offsets[4], 0x7ffffff0));
    EXPECT_EQ(rastdump(dir.file("b.tif"), dir.file("out.raw"), false), RD_READ_FAILED);
    EXPECT_EQ(rastdump(dir.file("b.tif"), dir.file("out.raw"), true), RD_READ_FAILED);
}

TEST(RastdumpFailure, UnwritableOutputGivesWriteFailureAndNoSidecar)
{
    ScopedTempDir dir;
    GeoTiffDesc s = rgb(40, 30);
    kit::writeGeoTiff(dir.file("in.tif"), s);

    // Opening the raw file under a missing directory fails before any write.
    EXPECT_EQ(rastdump(dir.file("in.tif"), dir.file("no/such/dir/out.raw"), false), RD_WRITE_FAILED);

    // A full device as the raw file: every write fails.
    ASSERT_EQ(::symlink("/dev/full", dir.file("full.raw").c_str()), 0);
    writeFile(dir.file("full.raw.met"), "earlier met");
    for (bool toBSQ : {false, true}) {
        EXPECT_EQ(rastdump(dir.file("in.tif"), dir.file("full.raw"), toBSQ), RD_WRITE_FAILED);
        // After a failed raw write the earlier sidecar stays as it was, and no other file is
        // added.
        EXPECT_EQ(readFile(dir.file("full.raw.met")), "earlier met");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"full.raw", "full.raw.met", "in.tif"}));
    }
}

TEST(RastdumpFailure, ReadOnlyDirectoryGivesWriteFailure)
{
    // Root ignores the missing write permission, so the check could not fail as intended.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("in.tif"), GeoTiffDesc());
    // With mode 0555 no file can be created in the directory.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_EQ(rastdump(dir.file("in.tif"), dir.file("out.raw"), false), RD_WRITE_FAILED);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.tif"});
}

TEST(RastdumpLayout, PartlyDecodedRowsAreRefused)
{
    // JPEG strips 16 pixels wide in an image said to be 24 wide: libtiff warns and reports
    // success with only part of each row filled. The rest is no data of the file: the run is
    // refused as damaged, and nothing of what the buffer held gets out; the allocator is told
    // to hand out memory that is not zero.
    ScopedTempDir dir;
    GeoTiffDesc s = rgb(16, 16);
    s.compression = COMPRESSION_JPEG;
    s.rowsPerStrip = 16;
    kit::writeGeoTiff(dir.file("narrow.tif"), s);
    writeFile(dir.file("in.tif"), kit::patchTagValue(readFile(dir.file("narrow.tif")), TIFFTAG_IMAGEWIDTH, 24));
    // The program runs as its own process under env. MALLOC_PERTURB_ makes glibc fill newly
    // allocated memory with a nonzero byte. A 1 GiB mmap threshold keeps buffers this size off
    // fresh mmap pages, which the kernel hands out zeroed; a row left partly unfilled would then
    // show.
    auto r = kit::runProgram("/usr/bin/env",
                                     {"env", "MALLOC_PERTURB_=85", "MALLOC_MMAP_THRESHOLD_=1073741824",
                                      RASTDUMP_PATH, dir.file("in.tif"), dir.file("out.raw")});
    EXPECT_EQ(r.status, 255);
    // The whole stderr line is checked: it names the strip and repeats libtiff's warning text.
    EXPECT_EQ(r.err, "rastdump: " + dir.file("in.tif") +
                         ": refused [12 read]: strip 0 cannot be decoded whole (JPEGPreDecode: Improper JPEG strip/tile size, "
                         "expected 24x16, got 16x16)\n");
    // The refusal leaves no output file next to the two inputs.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.tif", "narrow.tif"}));
}

TEST(RastdumpLayout, TilesFarLargerThanTheImage)
{
    // A few bytes of compressed data can claim tiles of gigabytes. A tile said to be 2^20 rows
    // tall over an image of 4 rows decodes only those 4 rows (the stored tile holds no more),
    // in both orders; a tile 2^26 pixels wide over an image 16 wide is refused.
    ScopedTempDir dir;
    GeoTiffDesc s = rgb(16, 4);
    s.tiled = true;
    s.compression = COMPRESSION_ADOBE_DEFLATE;
    kit::writeGeoTiff(dir.file("in.tif"), s);
    const std::string tiff = readFile(dir.file("in.tif"));
    // Only the tag values are patched: the tall tile claims 1048576 rows and the wide one 67108864
    // columns, over the same few stored bytes.
    writeFile(dir.file("tall.tif"), kit::patchTagValue(tiff, TIFFTAG_TILELENGTH, 1u << 20));
    writeFile(dir.file("wide.tif"), kit::patchTagValue(tiff, TIFFTAG_TILEWIDTH, 1u << 26));
    for (bool toBSQ : {false, true}) {
        SCOPED_TRACE(toBSQ ? "band-sequential" : "as stored");
        ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("in.raw"), toBSQ), RD_OK);
        ASSERT_EQ(rastdump(dir.file("tall.tif"), dir.file("tall.raw"), toBSQ), RD_OK);
        // The tall tile must give exactly the bytes of the unpatched file.
        EXPECT_EQ(readFile(dir.file("tall.raw")), readFile(dir.file("in.raw")));
        EXPECT_EQ(rastdump(dir.file("wide.tif"), dir.file("wide.raw"), toBSQ), RD_BAD_LAYOUT);
        // The wide refusal must create neither the raw file nor its sidecar.
        EXPECT_FALSE(kit::fileExists(dir.file("wide.raw")));
        EXPECT_FALSE(kit::fileExists(dir.file("wide.raw.met")));
    }
}

// Rasters that gridload will refuse are said to be so as soon as rastdump has read their tags:
// a note, and the raw file still written (it has other uses).
TEST(RastdumpNotes, WhatNoGridHolds)
{
    // Only 64-bit integers get this note; float64 expects none.
    const std::string wide = "64-bit integer samples have no number type a grid's field holds, so gridload will "
                             "refuse them; convert them first: gdal_translate -ot Float64 in.tif out.tif";
    // The limit is inclusive. 65536 × 32770 = 2147614720 and 1073217537 × 2 = 2146435074 exceed
    // it, while 1073217536 × 2 = 2146435072 equals it and gives no note.
    auto large = [](const std::string& bytes) {
        return "the raster's " + bytes + " bytes exceed the 2146435072 bytes one grid file holds, so gridload will "
               "refuse it as one grid; gridload --split writes it as a set of grids, each under the limit";
    };
    const struct {
        const char* label;
        uint16_t bits, format;
        uint32_t width, height;   // set in the file's header after writing, when not 0
        std::vector<std::string> notes;
    } cases[] = {
        {"uint64", 64, 1, 0, 0, {wide}},
        {"int64", 64, 2, 0, 0, {wide}},
        {"float64", 64, 3, 0, 0, {}},
        {"2 GiB and a row of bytes", 8, 1, 65536, 32770, {large("2147614720")}},
        {"2 GiB less two bytes", 8, 1, 1073741823, 2, {large("2147483646")}},
        {"two bytes over what a grid holds", 8, 1, 1073217537, 2, {large("2146435074")}},
        {"the most a grid holds", 8, 1, 1073217536, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        GeoTiffDesc s;
        s.bits = c.bits, s.sampleFormat = c.format, s.rowsPerStrip = 3;
        // Columns narrow enough for a billion of them to stay on the earth, at corners that a
        // grid file stores to well within a thousandth of a pixel.
        s.scale[0] = 1.0 / (1 << 22), s.scale[1] = 1.0 / 256;
        kit::writeGeoTiff(dir.file("in.tif"), s);
        if (c.width) {
            // Only the header is read before the notes; no pixels of such a size are needed.
            std::string tiff = kit::readFile(dir.file("in.tif"));
            // The header is made to claim the large size after writing, so the file on disk stays
            // small.
            tiff = kit::patchTagValue(kit::patchTagValue(tiff, TIFFTAG_IMAGEWIDTH, c.width), TIFFTAG_IMAGELENGTH,
                                      c.height);
            kit::writeFile(dir.file("in.tif"), tiff);
        }
        TiffPtr tif(XTIFFOpen(dir.file("in.tif").c_str(), "r"));
        ASSERT_TRUE(tif);
        Description d;
        // Default ConversionOptions; a note is not a failure, so the outcome must still succeed.
        const Outcome o = describe(tif.get(), dir.file("in.tif"), ConversionOptions{}, d);
        ASSERT_FALSE(o.failed()) << o.reason;
        // The whole list is compared, so each case must give exactly these notes and no others.
        EXPECT_EQ(d.notes, c.notes);
    }
}
