// GeoTIFFs as other software writes them (GDAL with the creation options people use), and the
// parts of the format such files bring: sparse blocks, nodata, GDAL's private tags. GDAL's
// reading of each file is the oracle.
#include "gdal.h"
#include "rastdump_test_util.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace rdtest;
using kit::readFile;
using kit::runProgram;
using kit::writeFile;

namespace {

// Runs the built rastdump band-sequential; its standard error and status.
kit::RunResult dumpBandSequential(const std::string& tif, const std::string& raw)
{
    return runProgram(RASTDUMP_PATH, {"rastdump", "--convert-to-BSQ", tif, raw});
}

GeoTiffDesc source(uint32_t w, uint32_t h, uint16_t samples, uint16_t bits, uint16_t format)
{
    GeoTiffDesc s;
    s.width = w, s.height = h, s.samples = samples, s.bits = bits, s.sampleFormat = format;
    s.rowsPerStrip = h;
    return s;
}

// `src` as GDAL writes it in strips of `rows` rows under `compress`, its rows stored south to
// north (a_ullr with the smaller y first gives the pixels a positive height) and, with
// `eastToWest`, its columns east to west; checks that the file is stored so and gives the
// decoded size of a strip.
void writeSouthUp(const ScopedTempDir& dir, const GeoTiffDesc& src, const std::string& compress,
                  const std::string& interleave, bool eastToWest, uint32_t rows, uint64_t& stripBytes)
{
    kit::writeGeoTiff(dir.file("src.tif"), src);
    auto made = kit::gdalTranslate({"-co", "COMPRESS=" + compress, "-co", "INTERLEAVE=" + interleave, "-co",
                                    "BLOCKYSIZE=" + std::to_string(rows), "-a_ullr", eastToWest ? "25.5" : "10",
                                    "40", eastToWest ? "10" : "25.5", "44.25"},
                                   dir.file("src.tif"), dir.file("gdal.tif"));
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<double> gt = kit::jsonNumbers(
        runProgram(kit::gdalProgram("gdalinfo"), {"gdalinfo", "-json", dir.file("gdal.tif")}).out, "geoTransform");
    ASSERT_EQ(gt.size(), 6u);
    ASSERT_GT(gt[5], 0) << "rows stored south to north";
    ASSERT_EQ(gt[1] < 0, eastToWest);
    TIFF* tif = TIFFOpen(dir.file("gdal.tif").c_str(), "rc");   // the strips as stored, none chopped
    ASSERT_NE(tif, nullptr);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    stripBytes = TIFFStripSize64(tif);
    TIFFClose(tif);
    ASSERT_EQ(strips, (interleave == "BAND" ? src.samples : 1u) * ((src.height + rows - 1) / rows));
}

} // namespace

TEST(RastdumpGdalFiles, WrittenWithCommonCreationOptions)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* label;
        GeoTiffDesc src;
        std::vector<std::string> options;   // gdal_translate options
        bool flipX = false, flipY = false;  // the georeferencing assigned stores it so
    } cases[] = {
        {"tiled deflate with predictor", source(70, 45, 3, 8, 1),
         {"-co", "TILED=YES", "-co", "BLOCKXSIZE=32", "-co", "BLOCKYSIZE=16", "-co", "COMPRESS=DEFLATE",
          "-co", "PREDICTOR=2"}},
        {"LZW band-interleaved", source(33, 20, 3, 16, 1), {"-co", "COMPRESS=LZW", "-co", "INTERLEAVE=BAND"}},
        {"ZSTD float with predictor", source(40, 30, 1, 32, 3),
         {"-co", "COMPRESS=ZSTD", "-co", "PREDICTOR=3", "-a_nodata", "-9999"}},
        {"BigTIFF int16 with nodata", source(25, 18, 2, 16, 2), {"-co", "BIGTIFF=YES", "-a_nodata", "-32768"}},
        {"south up (positive y pixel size)", source(31, 17, 3, 8, 1), {"-a_ullr", "10", "40", "25.5", "44.25"}, false, true},
        {"east to west, south up, tiled", source(31, 17, 1, 16, 1),
         {"-a_ullr", "25.5", "40", "10", "44.25", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16"}, true, true},
        {"UTM 33N in strips of one row", source(29, 13, 1, 8, 1),
         {"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200390", "500870", "5200000", "-co", "BLOCKYSIZE=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("src.tif"), c.src);
        auto made = kit::gdalTranslate(c.options, dir.file("src.tif"), dir.file("gdal.tif"));
        ASSERT_EQ(made.status, 0) << made.err;

        auto r = dumpBandSequential(dir.file("gdal.tif"), dir.file("out.raw"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "no warning about GDAL's own tags, or anything else";
        const GeoTiffDesc& d = c.src;
        const std::string northUp = kit::gdalRawNorthUp(dir.file("gdal.tif"), dir.file("gdal.bin"));
        EXPECT_TRUE(readFile(dir.file("out.raw")) == northUp);
        EXPECT_TRUE(northUp ==
                    kit::turnNorthUp(kit::bandSequentialOf(d), d.width, d.height, d.samples, d.bits / 8, c.flipX, c.flipY))
            << "the pixels of the source, north up";

        // On through gridload: GDAL reads from the grid what it reads from the GeoTIFF.
        auto load = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("out.raw"), dir.file("out.hdf")});
        ASSERT_EQ(load.status, 0) << load.out;
        EXPECT_TRUE(kit::gdalRaw(kit::gridSubdataset(dir.file("out.hdf"), "gdal"), "BSQ", dir.file("grid.bin")) ==
                    northUp);
    }
}

// Rotation from other software: GeoTIFFs GDAL writes from rotated geotransforms, turned a
// little or a quarter turn (where the pixels' steps along x and y are both zero), refused as
// rotated, whatever way they are turned.
TEST(RastdumpGdalFiles, RotatedGeotransformIsRefused)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* label;
        const char* geoTransform;
    } cases[] = {
        {"turned 30 degrees", "300000, 25.98, -15, 4200000, -15, -25.98"},
        {"a quarter turn", "300000, 0, 30, 4200000, -30, 0"},
        {"a quarter turn the other way", "300000, 0, -30, 4200000, 30, 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("src.tif"), source(20, 10, 1, 8, 1));
        writeFile(dir.file("rotated.vrt"),
                  std::string("<VRTDataset rasterXSize=\"20\" rasterYSize=\"10\">\n"
                              "  <SRS>EPSG:32611</SRS>\n"
                              "  <GeoTransform>") + c.geoTransform + "</GeoTransform>\n"
                  "  <VRTRasterBand dataType=\"Byte\" band=\"1\">\n"
                  "    <SimpleSource><SourceFilename relativeToVRT=\"1\">src.tif</SourceFilename>"
                  "<SourceBand>1</SourceBand></SimpleSource>\n"
                  "  </VRTRasterBand>\n"
                  "</VRTDataset>\n");
        auto made = kit::gdalTranslate({}, dir.file("rotated.vrt"), dir.file("rotated.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        auto r = dumpBandSequential(dir.file("rotated.tif"), dir.file("out.raw"));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "rastdump: " + dir.file("rotated.tif") + ": refused [15 rotated]: rotated georeferencing cannot be stored in a grid; turn it north up "
                         "first: gdalwarp " + dir.file("rotated.tif") + " " + dir.file("rotated-northup.tif") + "\n");
        EXPECT_EQ(convert(dir.file("rotated.tif"), dir.file("out.raw"), false).outcome.code, RD_ROTATED);
        EXPECT_FALSE(kit::fileExists(dir.file("out.raw")));
    }
}

// Rows stored south to north in a compressed strip too large to be decoded whole: libtiff
// decodes it only from its first row on, yet the rows must come out north up, in both orders,
// for every way the rows go out (one band, bands split from pixels, separate planes) and with
// the columns east to west as well.
TEST(RastdumpGdalFiles, SouthUpInOneLargeCompressedStrip)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* label;
        GeoTiffDesc src;
        const char* compress;
        const char* interleave;
        bool eastToWest;
    } cases[] = {
        {"one band, deflate", source(4400, 4000, 1, 8, 1), "DEFLATE", "PIXEL", false},
        {"3 bands, LZW, east to west", source(1500, 3900, 3, 8, 1), "LZW", "PIXEL", true},
        {"2 separate int16 bands, ZSTD", source(2100, 4100, 2, 16, 2), "ZSTD", "BAND", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        uint64_t stripBytes = 0;
        writeSouthUp(dir, c.src, c.compress, c.interleave, c.eastToWest, c.src.height, stripBytes);
        if (HasFatalFailure())
            return;
        ASSERT_GT(stripBytes, kMaxStripBytes) << "a strip too large to be decoded whole";
        const GeoTiffDesc& d = c.src;
        const std::string northUp = kit::gdalRawNorthUp(dir.file("gdal.tif"), dir.file("gdal.bin"));
        ASSERT_TRUE(northUp == kit::turnNorthUp(kit::bandSequentialOf(d), d.width, d.height, d.samples, d.bits / 8,
                                                c.eastToWest, true))
            << "the pixels of the source, north up";
        for (bool toBSQ : {false, true}) {
            SCOPED_TRACE(toBSQ ? "band-sequential" : "as stored");
            std::vector<std::string> argv = {"rastdump", dir.file("gdal.tif"), dir.file("out.raw")};
            if (toBSQ)
                argv.insert(argv.begin() + 1, "--convert-to-BSQ");
            auto r = runProgram(RASTDUMP_PATH, argv);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string raw = readFile(dir.file("out.raw"));
            const bool bandSequential = toBSQ || d.samples == 1 || std::string(c.interleave) == "BAND";
            EXPECT_TRUE(northUp ==
                        (bandSequential ? raw : kit::toBandSequential(raw, d.width, d.height, d.samples, 2, d.bits / 8)));
        }
    }
}

// A pipe has no places to write rows at: rows stored south to north in a large compressed
// strip are refused with that reason before a byte goes out, leaving nothing behind, while the
// same rows in strips small enough to hold still stream north up.
TEST(RastdumpGdalFiles, SouthUpInOneLargeStripToAPipe)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const GeoTiffDesc src = source(4400, 4000, 1, 8, 1);
    const std::string northUp = kit::turnNorthUp(kit::pixelsOf(src), src.width, src.height, 1, 1, false, true);
    const struct {
        uint32_t rowsPerStrip;
        bool streams;
    } cases[] = {{4000, false}, {64, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rowsPerStrip) + " rows per strip");
        ScopedTempDir dir;
        uint64_t stripBytes = 0;
        writeSouthUp(dir, src, "DEFLATE", "PIXEL", false, c.rowsPerStrip, stripBytes);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(stripBytes > kMaxStripBytes, !c.streams);
        ASSERT_EQ(::mkfifo(dir.file("pipe.raw").c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] {
            std::ifstream in(dir.file("pipe.raw"), std::ios::binary);
            received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        });
        const Outcome o = convert(dir.file("gdal.tif"), dir.file("pipe.raw"), false).outcome;
        // Should the pipe never have been opened, a writer that comes and goes lets the reader end.
        const int unblock = ::open(dir.file("pipe.raw").c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0)
            ::close(unblock);
        reader.join();
        if (c.streams) {
            EXPECT_EQ(o.code, RD_OK) << o.reason;
            EXPECT_TRUE(received == northUp);
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"gdal.tif", "pipe.raw", "pipe.raw.met", "src.tif"}));
        } else {
            EXPECT_EQ(o.code, RD_WRITE_FAILED);
            EXPECT_EQ(o.subject, dir.file("pipe.raw"));
            EXPECT_EQ(o.reason, "rows stored south to north in compressed strips of over 16 MiB can be written only "
                                "to a regular file");
            EXPECT_EQ(received.size(), 0u);
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"gdal.tif", "pipe.raw", "src.tif"}));
        }
    }
}

// Strips and tiles a writer leaves out (offset 0, byte count 0) are zeros, as GDAL reads them;
// never the bytes at the start of the file.
TEST(RastdumpSparse, EmptyBlocksReadAsZeros)
{
    const struct {
        const char* label;
        bool tiled;
        uint16_t planar, compression;
        bool southUp;
    } cases[] = {
        {"uncompressed strips", false, 1, COMPRESSION_NONE, false},
        {"deflate strips", false, 1, COMPRESSION_ADOBE_DEFLATE, false},
        {"separate planes", false, 2, COMPRESSION_NONE, false},
        {"LZW tiles", true, 1, COMPRESSION_LZW, false},
        {"uncompressed strips, south up", false, 1, COMPRESSION_NONE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GeoTiffDesc s = source(40, 37, 3, 8, 1);
        s.rowsPerStrip = 4;
        s.tiled = c.tiled;
        s.planar = c.planar;
        s.compression = c.compression;
        s.southUp = c.southUp;
        s.emptyBlocks = {1, 4};
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("in.tif"), s);
        for (bool toBSQ : {false, true}) {
            ASSERT_EQ(rastdump(dir.file("in.tif"), dir.file("out.raw"), toBSQ), RD_OK);
            const std::string raw = readFile(dir.file("out.raw"));
            const std::string bsq = toBSQ || c.planar == 2 ? raw : kit::toBandSequential(raw, 40, 37, 3, 2, 1);
            const std::string full = kit::bandSequentialOf(s);
            // Every piece of 8 samples (strips and tiles are made of them) is either the
            // source's or zeros, and some are zeros.
            size_t zeros = 0;
            for (size_t at = 0; at < bsq.size(); at += 8) {
                const std::string got = bsq.substr(at, 8);
                if (got != full.substr(at, 8)) {
                    EXPECT_EQ(got, std::string(8, '\0')) << "at " << at;
                    ++zeros;
                }
            }
            EXPECT_GT(zeros, 0u);
            if (kit::haveGdal()) {
                EXPECT_TRUE(bsq == kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("gdal.bin")));
            }
        }
    }
}


// Sparse files as GDAL writes them: gdalwarp into a larger extent with SPARSE_OK leaves the
// blocks outside the source out of the file, and GDAL reads them as the nodata value (zeros
// without one). Both orders give GDAL's reading, pixel for pixel.
TEST(RastdumpSparse, GdalWrittenSparseFilesReadAsGdalReadsThem)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const std::vector<std::string> tiles16 = {"-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* label;
        uint16_t samples;
        std::vector<std::string> options;   // gdalwarp's
        // The source covers x 10 to 30, y 42.5 to 50: a third of the width, the middle rows.
        std::vector<std::string> grid = {"-te", "0", "35", "40", "55", "-tr", "0.5", "0.25"};
    } cases[] = {
        {"byte tiles, nodata 255, 3 bands", 3, with({"-ot", "Byte", "-dstnodata", "255"}, tiles16)},
        {"float32 strips, nodata NaN", 1, {"-ot", "Float32", "-dstnodata", "nan", "-co", "BLOCKYSIZE=8"}},
        {"float32 strips, nodata -9999, 2 bands", 2, {"-ot", "Float32", "-dstnodata", "-9999", "-co", "BLOCKYSIZE=8"}},
        {"int16 LZW tiles, nodata -1", 1, with({"-ot", "Int16", "-dstnodata", "-1", "-co", "COMPRESS=LZW"}, tiles16)},
        {"uint16 strips without nodata, 2 bands", 2, {"-ot", "UInt16", "-co", "BLOCKYSIZE=8"}},
        {"separate uint16 deflate strips, nodata 65535", 3,
         {"-ot", "UInt16", "-dstnodata", "65535", "-co", "INTERLEAVE=BAND", "-co", "COMPRESS=DEFLATE", "-co",
          "BLOCKYSIZE=8"}},
        {"separate float64 tiles, nodata -1e30", 2,
         with({"-ot", "Float64", "-dstnodata", "-1e30", "-co", "INTERLEAVE=BAND"}, tiles16)},
        {"byte strips too large to hold, nodata 7", 1,
         {"-ot", "Byte", "-dstnodata", "7", "-co", "BLOCKYSIZE=4000"},
         {"-te", "0", "25", "44", "55", "-ts", "4400", "8000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        kit::writeGeoTiff(dir.file("src.tif"), source(40, 30, c.samples, 8, 1));
        auto made = kit::gdalWarp(with(with(c.grid, {"-co", "SPARSE_OK=TRUE"}), c.options), dir.file("src.tif"),
                                  dir.file("sparse.tif"));
        ASSERT_EQ(made.status, 0) << made.err;
        const std::vector<uint64_t> offsets = kit::blockOffsets(dir.file("sparse.tif"));
        ASSERT_NE(std::count(offsets.begin(), offsets.end(), 0u), 0) << "blocks left out of the file";
        const std::string gdal = kit::gdalRawNorthUp(dir.file("sparse.tif"), dir.file("gdal.bin"));
        ASSERT_FALSE(gdal.empty());
        for (bool toBSQ : {false, true}) {
            SCOPED_TRACE(toBSQ ? "band-sequential" : "as stored");
            std::vector<std::string> argv = {"rastdump", dir.file("sparse.tif"), dir.file("out.raw")};
            if (toBSQ)
                argv.insert(argv.begin() + 1, "--convert-to-BSQ");
            auto r = runProgram(RASTDUMP_PATH, argv);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const Metadata m(dir.file("out.raw"));
            std::string raw = readFile(dir.file("out.raw"));
            if (m.dimOrder == 2 && m.band > 1)
                raw = kit::toBandSequential(raw, m.width, m.height, m.band, 2, m.byteSize());
            EXPECT_TRUE(raw == gdal);
        }
    }
}

// The nodata of blocks a file leaves out, as GDAL converts it to the samples: rounded half away
// from zero and clamped for integers (NaN as 0), to the nearest float or an infinity for
// float32. A note tells where the sidecar's fill value does not mark those pixels.
TEST(RastdumpSparse, MissingBlocksHoldTheNodataAsGdalConvertsIt)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        uint16_t bits, format;
        const char* nodata;
        const char* held;   // the value the note says missing blocks hold, "" for no note
    } cases[] = {
        {8, 1, "300", "255"},       {8, 1, "-9999", "0"},     {8, 1, "1.5", "2"},
        {16, 2, "-2.5", "-3"},      {16, 1, "inf", "65535"},  {32, 1, "nan", "0"},
        {32, 2, "-3e9", "-2147483648"}, {8, 2, "-128", ""},   {32, 3, "3.41e38", ""},
        {32, 3, "0.1", ""},         {32, 3, "-nan", ""},      {64, 3, "-1e30", ""},
        {16, 2, "  ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit format " + std::to_string(c.format) + " nodata \"" + c.nodata +
                     "\"");
        GeoTiffDesc s = source(24, 20, 2, c.bits, c.format);
        s.rowsPerStrip = 4;
        s.emptyBlocks = {1, 3};
        s.nodata = c.nodata;
        ScopedTempDir dir;
        const Result r = convertFixture(dir, s, true);
        ASSERT_EQ(r.rc, RD_OK) << r.reason;
        EXPECT_TRUE(r.raw == kit::gdalRawNorthUp(dir.file("in.tif"), dir.file("gdal.bin")));
        const std::string held = "the 2 strips (first: strip 1) the file leaves out hold " + std::string(c.held) + ",";
        const bool noted = std::any_of(r.notes.begin(), r.notes.end(),
                                       [&](const std::string& n) { return n.compare(0, held.size(), held) == 0; });
        EXPECT_EQ(noted, *c.held != '\0') << ::testing::PrintToString(r.notes);
    }
}

// GDAL's writer never makes these: 64-bit integer nodata, read by GDAL from the text as a
// whole number (GDAL 3.6 reads 9007199254740993 and 18446744073709551615 in the left-out
// blocks, measured through its Python bindings; its ENVI writer has no 64-bit integers).
TEST(RastdumpSparse, WideIntegerNodataIsReadFromItsText)
{
    const struct {
        uint16_t format;
        const char* nodata;
        uint64_t held;
    } cases[] = {{2, "9007199254740993", 9007199254740993u}, {1, "18446744073709551615", 18446744073709551615u},
                 {2, "-1", ~uint64_t(0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nodata);
        GeoTiffDesc s = source(6, 8, 1, 64, c.format);
        s.rowsPerStrip = 4;
        s.emptyBlocks = {1};
        s.nodata = c.nodata;
        ScopedTempDir dir;
        const Result r = convertFixture(dir, s, false);
        ASSERT_EQ(r.rc, RD_OK) << r.reason;
        const std::string full = kit::pixelsOf(s);
        ASSERT_EQ(r.raw.size(), full.size());
        EXPECT_TRUE(r.raw.substr(0, 6 * 4 * 8) == full.substr(0, 6 * 4 * 8));
        for (size_t at = 6 * 4 * 8; at < r.raw.size(); at += 8) {
            uint64_t v;
            std::memcpy(&v, &r.raw[at], 8);
            EXPECT_EQ(v, c.held) << "at " << at;
        }
    }
}

// Where rastdump cannot give what GDAL reads in the blocks a file leaves out, it refuses with
// the reason and writes nothing: a nodata that is no number, one GDAL versions convert
// differently, one from the .aux.xml beside the file, and a block with bytes but no offset
// (read from the file's header). A block with an offset but no bytes is left out, as GDAL
// reads it.
TEST(RastdumpSparse, MissingBlocksGdalReadsOtherwiseAreRefused)
{
    const std::string leftOut =
        "the 2 strips (first: strip 1) the file leaves out, which GDAL reads as its nodata value";
    const std::string setAnother =
        "; set another (gdal_edit.py -a_nodata V in.tif) or none (gdal_edit.py -unsetnodata in.tif)";
    const struct {
        const char* label;
        uint16_t bits, format;
        const char* nodata;
        std::function<void(const std::string& tif)> arrange;
        std::string reason;   // {tif} for the GeoTIFF's name; "" for a success as GDAL reads it
    } cases[] = {
        {"no number, which GDAL reads as 0", 16, 2, "none", nullptr, ""},
        {"int8 beyond 127", 8, 2, "200", nullptr,
         leftOut + ": nodata value 200 is not a whole number from -128 to 127, which versions of GDAL convert to "
                   "8-bit signed samples differently" + setAnother},
        {"int8 fraction", 8, 2, "-1.5", nullptr,
         leftOut + ": nodata value -1.5 is not a whole number from -128 to 127, which versions of GDAL convert to "
                   "8-bit signed samples differently" + setAnother},
        {"uint64 negative", 64, 1, "-1", nullptr,
         leftOut + ": nodata value -1 is not written as a whole number that 64-bit unsigned samples hold" +
             setAnother},
        {"nodata in .aux.xml", 16, 2, "-1",
         [](const std::string& tif) {
             writeFile(tif + ".aux.xml", "<PAMDataset>\n  <PAMRasterBand band=\"1\">\n"
                                         "    <NoDataValue>9</NoDataValue>\n  </PAMRasterBand>\n</PAMDataset>\n");
         },
         ""},
        {"bytes but no offset", 16, 2, "-1",
         [](const std::string& tif) {
             writeFile(tif, kit::patchTagElement(readFile(tif), TIFFTAG_STRIPBYTECOUNTS, 1, 100));
         },
         "1 strip (first: strip 1) has bytes but no offset, which would read the file's header as pixels"},
        {"an offset but no bytes", 16, 2, "-1",
         [](const std::string& tif) {
             writeFile(tif, kit::patchTagElement(readFile(tif), TIFFTAG_STRIPOFFSETS, 1,
                                                 uint32_t(kit::blockOffsets(tif)[0])));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GeoTiffDesc s = source(24, 20, 1, c.bits, c.format);
        s.rowsPerStrip = 4;
        s.emptyBlocks = {1, 3};
        // Uncompressed strips of differing byte counts libtiff would measure again itself.
        s.compression = COMPRESSION_ADOBE_DEFLATE;
        s.nodata = c.nodata;
        ScopedTempDir dir;
        const std::string tif = dir.file("in.tif");
        kit::writeGeoTiff(tif, s);
        if (c.arrange)
            c.arrange(tif);
        std::string reason = c.reason;
        if (const size_t at = reason.find("{tif}"); at != std::string::npos)
            reason.replace(at, 5, tif);
        const Outcome o = convert(tif, dir.file("out.raw"), false).outcome;
        if (reason.empty()) {
            ASSERT_EQ(o.code, RD_OK) << o.reason;
            if (kit::haveGdal()) {
                EXPECT_TRUE(readFile(dir.file("out.raw")) == kit::gdalRawNorthUp(tif, dir.file("gdal.bin")));
            }
            continue;
        }
        EXPECT_EQ(o.code, RD_READ_FAILED);
        EXPECT_EQ(o.reason, reason);
        EXPECT_FALSE(kit::fileExists(dir.file("out.raw")));
        EXPECT_FALSE(kit::fileExists(dir.file("out.raw.met")));
    }
}

// StripOffsets and StripByteCounts shorter than the image needs: the rows they do not reach
// are zeros or the file is refused, never bytes from the start of the file.
TEST(RastdumpSparse, StripArraysShorterThanTheImage)
{
    GeoTiffDesc s = source(40, 37, 1, 8, 1);
    s.rowsPerStrip = 4;   // 10 strips
    ScopedTempDir dir;
    kit::writeGeoTiff(dir.file("full.tif"), s);
    writeFile(dir.file("in.tif"), kit::patchTagCount(kit::patchTagCount(readFile(dir.file("full.tif")), TIFFTAG_STRIPOFFSETS, 7),
                                             TIFFTAG_STRIPBYTECOUNTS, 7));
    const std::string full = kit::pixelsOf(s);
    for (bool toBSQ : {false, true}) {
        const int rc = rastdump(dir.file("in.tif"), dir.file("out.raw"), toBSQ);
        if (rc != RD_OK)
            continue;   // a refusal is as good an answer
        const std::string raw = readFile(dir.file("out.raw"));
        EXPECT_TRUE(raw.substr(0, 28 * 40) == full.substr(0, 28 * 40));
        EXPECT_EQ(raw.substr(28 * 40), std::string(9 * 40, '\0'));
    }
}

// GDAL's nodata tag as GDAL reads it: the fill value that marks the pixels GDAL's nodata marks,
// and a note wherever that is not the text's plain number.
TEST(RastdumpNodata, BecomesTheFillValueWhereTheSamplesHoldIt)
{
    const struct {
        const char* label;
        uint16_t bits, format;
        std::string nodata;
        std::string line;   // the sidecar's fill value line, "" for none
        std::string note;   // the note on standard error, "" for none
    } cases[] = {
        {"int16", 16, 2, "-9999", "fillValue=-9999", ""},
        {"float32 NaN", 32, 3, "nan", "fillValue=nan", ""},
        {"float32 lowest", 32, 3, "-3.4028234663852886e+38", "fillValue=-3.4028234663852886e+38", ""},
        {"float32 lowest as ESRI spells it", 32, 3, "-3.40282346639e+038", "fillValue=-3.4028234663852886e+38", ""},
        {"float32 highest, shortest", 32, 3, "3.4028235e+38", "fillValue=3.4028234663852886e+38", ""},
        {"float32 beyond every float", 32, 3, "3.41e+38", "fillValue=inf",
         "nodata value 3.41e+38 lies beyond the largest 32-bit float, which GDAL reads as an infinity"},
        {"float32 -inf as old Windows builds spell it", 32, 3, "-1.#INF", "fillValue=-inf", ""},
        {"float64 NaN as old Windows builds spell it", 64, 3, "1.#QNAN", "fillValue=nan", ""},
        {"float64 negative NaN as old Windows builds spell it", 64, 3, "-1.#IND", "fillValue=nan", ""},
        {"float32 1.#IND, which reads as 1", 32, 3, "1.#IND", "fillValue=1",
         "nodata value \"1.#IND\" is read as 1, as GDAL reads it"},
        {"float64 with blanks", 64, 3, " 1e+20 ", "fillValue=1e+20", ""},
        {"uint8 zero", 8, 1, "0", "fillValue=0", ""},
        {"uint8 -9999", 8, 1, "-9999", "",
         "nodata value -9999 lies outside the range of 8-bit unsigned samples, so GDAL marks no pixel with it; it is "
         "left out of the sidecar"},
        {"uint16 fraction", 16, 1, "0.5", "fillValue=0",
         "nodata value 0.5 marks the 16-bit unsigned samples of 0, as GDAL reads it (cut towards zero)"},
        {"int16 with a decimal comma", 16, 2, "-9999,5", "fillValue=-9999",
         "nodata value -9999,5 marks the 16-bit signed samples of -9999, as GDAL reads it (cut towards zero)"},
        {"int16 NaN", 16, 2, "nan", "",
         "nodata value nan lies outside the range of 16-bit signed samples, so GDAL marks no pixel with it; it is "
         "left out of the sidecar"},
        {"not a number", 16, 2, "none", "fillValue=0", "nodata value \"none\" is read as 0, as GDAL reads it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GeoTiffDesc s = source(6, 4, 1, c.bits, c.format);
        s.nodata = c.nodata;
        ScopedTempDir dir;
        const Result r = convertFixture(dir, s, false);
        ASSERT_EQ(r.rc, RD_OK) << r.reason;
        Metadata keys;   // the fixture lies in WGS 84, whose code every sidecar names
        keys.hasFillValue = !c.line.empty();
        keys.hasCorners = keys.hasCrs = keys.hasChecksum = true;
        ASSERT_EQ(r.met.size(), sidecarLines(keys).size());
        if (!c.line.empty()) {
            EXPECT_EQ(r.met[r.met.size() - 2], c.line);   // before the checksum, the last line
        }
        EXPECT_EQ(r.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
    // The note reaches standard error with the file's name; the run still succeeds.
    ScopedTempDir dir;
    GeoTiffDesc s = source(6, 4, 1, 8, 1);
    s.nodata = "-9999";
    kit::writeGeoTiff(dir.file("in.tif"), s);
    auto r = runProgram(RASTDUMP_PATH, {"rastdump", dir.file("in.tif"), dir.file("out.raw")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rastdump: " + dir.file("in.tif") +
                         ": nodata value -9999 lies outside the range of 8-bit unsigned samples, so GDAL marks no "
                         "pixel with it; it is left out of the sidecar\n");
}
