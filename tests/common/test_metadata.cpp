/*
 * Tests the sidecar record that travels beside a raster as key=value lines: how it is written,
 * read back, compared and checked, and the checksum line kept with it. Most tests build a
 * Metadata, write it with write (which derives the sidecar name) or writeTo (exact name or
 * descriptor), then compare the text with expected lines or read it back through the constructor,
 * which appends ".met" to the name it is given. printfG and printfPrecision stand as the oracle
 * for formatReal, while valueOf and keysOf pick apart the written lines.
 */
#include "grid_codes.h"
#include "metadata.h"
#include "pair_checksum.h"
#include "utils_common.h"

#include "files.h"
#include "programs.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using kit::fileExists;
using kit::readFile;
using kit::readLines;
using kit::ScopedTempDir;
using kit::writeFile;

namespace {

// Gives the sixteen projParam lines of a record whose parameters are all zero, the tail of the
// whole-file texts expected below.
std::string zeroParams()
{
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += "projParam[" + std::to_string(i) + "]=0\n";
    return s;
}

// printf's own %g in the classic locale, whatever the process locale is.
std::string printfG(double v)
{
    // The C locale is created once and kept for the process; uselocale switches only the calling
    // thread, so '.' is the decimal point even under a locale that writes ','.
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    locale_t old = uselocale(c);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%g", v);
    // Restores whatever locale the thread had, so the caller's formatting is left as it was.
    uselocale(old);
    return buf;
}

// The value of the line of `key` among `lines`, "<none>" when no line has that key.
std::string valueOf(const std::vector<std::string>& lines, const std::string& key)
{
    // The match includes the '=', so "projParam[1]" does not take the line "projParam[15]=0"; the
    // first matching line wins.
    for (const std::string& line : lines)
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    return "<none>";
}

// The keys of `lines`, in their order.
std::vector<std::string> keysOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> keys;
    // A line with no '=' gives npos, and substr then keeps the whole line as its key.
    for (const std::string& line : lines)
        keys.push_back(line.substr(0, line.find('=')));
    return keys;
}

} // namespace

// Codes are grouped by byte size; any code outside the table, negative or extreme values included,
// must give -1.
TEST(MetadataRecord, ByteSizeTable)
{
    static const struct {
        int size;
        std::vector<int> codes;
    } cases[] = {
        {1, {3, 4, 20, 21}},
        {2, {22, 23, 42, 43}},
        {4, {5, 24, 25}},
        {8, {6, 26, 27}},
        {16, {7, 28, 30}},
        {-1, {0, 1, 2, 8, 19, 29, 31, 41, 44, -1, -21, INT_MIN, INT_MAX}},
    };
    for (const auto& c : cases) {
        for (int code : c.codes) {
            // A fresh default record for each code, so only dataType varies between checks.
            Metadata m;
            m.dataType = code;
            EXPECT_EQ(m.byteSize(), c.size) << "dataType " << code;
        }
    }
}

TEST(MetadataRecord, BoxCornerPoints)
{
    // BBox's members go left, up, right, bottom, so the first pair is the upper left and the
    // second the lower right.
    Metadata m;
    m.bbox.values = BBox{1, 2, 3, 4};
    EXPECT_EQ(m.bbox.upperLeft(), (std::array<double, 2>{1, 2}));
    EXPECT_EQ(m.bbox.lowerRight(), (std::array<double, 2>{3, 4}));
}

// Equal as the sidecar carries records: reals are the same double, any NaN is "nan", -0 is
// written as such, and a fill value is carried only where the record has one.
TEST(MetadataRecord, SameRecordAsTheSidecarCarriesIt)
{
    using Change = void (*)(Metadata&);
    // A no-op change, for cases that alter only one of the two records.
    const Change none = [](Metadata&) {};
    const struct {
        const char* label;
        bool same;
        Change a, b;
    } cases[] = {
        {"unchanged", true, none, none},
        {"-0 against 0", false, [](Metadata& m) { m.bbox.values.left = -0.0; }, none},
        {"neighbouring doubles", false,
         [](Metadata& m) { m.bbox.values.up = std::nextafter(m.bbox.values.up, 90.0); }, none},
        {"NaN against NaN of the other sign", true,
         [](Metadata& m) { m.projParam[15] = std::numeric_limits<double>::quiet_NaN(); },
         [](Metadata& m) { m.projParam[15] = -std::numeric_limits<double>::quiet_NaN(); }},
        {"NaN against 0", false, [](Metadata& m) { m.projParam[0] = std::numeric_limits<double>::quiet_NaN(); },
         none},
        {"fill values where neither has one", true, [](Metadata& m) { m.fillValue = 1; },
         [](Metadata& m) { m.fillValue = 2; }},
        {"a fill value of 0 against none", false, [](Metadata& m) { m.hasFillValue = true; }, none},
        {"different fill values", false, [](Metadata& m) { m.hasFillValue = true, m.fillValue = 1; },
         [](Metadata& m) { m.hasFillValue = true, m.fillValue = 2; }},
        {"grid names differing in case", false, [](Metadata& m) { m.gridName = "Scene"; }, none},
        {"a different origin code", false, [](Metadata& m) { m.originCode = 1; }, none},
    };
    for (const auto& c : cases) {
        // Both records start from the same sample, so they differ only by what each case changes.
        Metadata a = kit::sampleMeta("scene", 3, 2, 1, 0, numtype::FLOAT32), b = a;
        c.a(a);
        c.b(b);
        EXPECT_EQ(sameRecord(a, b), c.same) << c.label;
        // Asking both ways checks that sameRecord is symmetric.
        EXPECT_EQ(sameRecord(b, a), c.same) << c.label;
    }
}

// Every line of the table's keys, alone in a sidecar, reaches a member of its own (no two keys
// give the same record) and comes back as the only line that differs from a default record's.
TEST(MetadataKeys, EachKeyReadsIntoItsOwnMemberAndIsWrittenBack)
{
    ScopedTempDir dir;
    // The default record's text supplies the expected value of every line a test key does not
    // touch.
    ASSERT_TRUE(Metadata().writeTo(dir.file("default.met")));
    const auto defaults = readLines(dir.file("default.met"));
    std::vector<std::pair<std::string, Metadata>> records;
    for (const SidecarKey& key : sidecarKeys()) {
        for (const std::string& name : lineNames(key)) {
            // The tab and the spaces around key and value check that the reader trims them.
            writeFile(dir.file("one.met"), "\t" + name + " = 7 \n");
            const Metadata r(dir.file("one"));
            EXPECT_FALSE(sameRecord(r, Metadata())) << name << " is not read";
            // Comparing with every earlier record catches two line names that fill the same
            // member.
            for (const auto& other : records)
                EXPECT_FALSE(sameRecord(r, other.second)) << name << " and " << other.first << " share a member";
            records.emplace_back(name, r);

            ASSERT_TRUE(r.writeTo(dir.file("back.met")));
            std::vector<std::string> expected;
            for (const std::string& line : sidecarLines(r))
                expected.push_back(line + "=" + (line == name ? "7" : valueOf(defaults, line)));
            EXPECT_EQ(readLines(dir.file("back.met")), expected) << name;
        }
    }
    Metadata full;
    // key.present points to a bool member; setting every optional one makes sidecarLines list all
    // lines, so the count below proves every line name was tried exactly once.
    for (const SidecarKey& key : sidecarKeys())
        if (!key.required)
            full.*key.present = true;
    EXPECT_EQ(records.size(), sidecarLines(full).size());
}

TEST(MetadataFormat, RealsAsPercentGWhereSixDigitsReadBack)
{
    static const struct {
        double v;
        const char* text;
    } cases[] = {
        {4500000, "4.5e+06"},      {612346, "612346"},         {30, "30"},
        {0.0, "0"},                {-0.0, "-0"},               {4200000, "4.2e+06"},
        {4020030, "4.02003e+06"},  {509970, "509970"},         {1e-5, "1e-05"},
        {0.0001, "0.0001"},        {123456, "123456"},         {0.000123457, "0.000123457"},
        {1e100, "1e+100"},         {-2.5e-300, "-2.5e-300"},   {0.5, "0.5"},
        {-179.996, "-179.996"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatReal(c.v), c.text) << c.text;
        // Checks the expected text against printf itself, so the table cannot drift from %g.
        EXPECT_EQ(printfG(c.v), c.text) << "oracle disagrees on " << c.text;
    }
}

// Six digits would move these: a 1 m UTM raster by 4.5 pixels, a 5 cm one by 91 pixels, a
// raster of 1e-6 degree pixels to a box of no size, a 1-arc-second DEM by half a pixel.
TEST(MetadataFormat, MoreDigitsWhereSixWouldMoveThePosition)
{
    // In these cases %g's six digits lose the value: 4500000.25 becomes "4.5e+06", which reads
    // back as 4500000, a quarter unit off, so more digits are written instead.
    static const struct {
        double v;
        const char* text;
    } cases[] = {
        {4500000.25, "4500000.25"},
        {4512345.5, "4512345.5"},
        {4512345.6, "4512345.6"},
        {5401234.56, "5401234.56"},
        {612345.5, "612345.5"},
        {10.000001, "10.000001"},
        {10.000999, "10.000999"},
        {-122 + 0.5 / 3600, "-121.99986111111112"},   // centre of a 1-arc-second pixel
        {-179.99583333, "-179.99583333"},
        {0.000123456789, "0.000123456789"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatReal(c.v), c.text) << c.text;
}

// Every real reads back as the same double; where printf's six digits already do, the text is
// printf's, otherwise it is printf's %.Ng with the smallest N that does.
TEST(MetadataFormat, RoundTripsOnRandomValuesAndAgreesWithPrintf)
{
    // Same locale handling as printfG, with a chosen precision.
    auto printfPrecision = [](double v, int precision) {
        static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        locale_t old = uselocale(c);
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.*g", precision, v);
        uselocale(old);
        return std::string(buf);
    };
    auto readsBack = [](const std::string& text, double v) {
        const double back = SU::StrToDouble(text);
        // The sign bit is compared too, so "0" written for -0 fails; a NaN never compares equal,
        // which is why the sample skips non-finite values.
        return back == v && std::signbit(back) == std::signbit(v);
    };
    // A fixed seed makes every run draw the same values, so a failure reproduces.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> exp10(-12, 12);
    std::uniform_int_distribution<uint64_t> bits;
    int longer = 0;
    for (int i = 0; i < 60000; ++i) {
        // A mantissa in [-10, 10) scaled by 10^k, k from -12 to 12.
        double v = mant(rng) * std::pow(10.0, exp10(rng));
        if (i % 3 == 1)
            v = std::round(v * 1e3) / 1e3 + 0.0005;   // ties at the sixth digit
        if (i % 3 == 2) {
            const uint64_t b = bits(rng);
            // Reinterprets 64 random bits as a double, so any bit pattern is tried; infinities and
            // NaNs are skipped.
            std::memcpy(&v, &b, sizeof v);             // any finite double at all
            if (!std::isfinite(v))
                continue;
        }
        const std::string text = formatReal(v);
        ASSERT_TRUE(readsBack(text, v)) << std::hexfloat << v << " written " << text;
        // Searches upward from 6 for the smallest precision that reads back; the loop ends because
        // 17 significant digits always reproduce a double.
        int precision = 6;
        while (!readsBack(printfPrecision(v, precision), v))
            ++precision;
        ASSERT_EQ(text, printfPrecision(v, precision)) << std::hexfloat << v;
        longer += precision > 6;
    }
    // Over 1000 of the 60000 values must need more than six digits, so the longer path is really
    // exercised.
    EXPECT_GT(longer, 1000);   // the sample does hold values that need more digits
}

TEST(MetadataWrite, WorkedExampleByteForByte)
{
    ScopedTempDir dir;
    Metadata m;
    // The written text shows each code as its number: UINT8 as 21, UTM as 1; 4200000 reads back
    // from "4.2e+06", so the short form is kept.
    m.gridName = "scene";
    m.width = 7000;
    m.height = 6000;
    m.band = 3;
    m.dimOrder = 2;
    m.dataType = numtype::UINT8;
    m.projCode = gctp::UTM;
    m.zoneCode = 11;
    m.bbox.values = BBox{300000, 4200000, 509970, 4020030};
    ASSERT_TRUE(m.write(dir.file("scene.raw.met")));
    EXPECT_EQ(readFile(dir.file("scene.raw.met")),
              "gridName=scene\nwidth=7000\nheight=6000\nband=3\ndimOrder=2\ndataType=21\n"
              "projCode=1\nzoneCode=11\nsphereCode=0\noriginCode=0\npixRegCode=0\n"
              "left=300000\nup=4.2e+06\nright=509970\nbottom=4.02003e+06\n" +
                  zeroParams());
}

TEST(MetadataWrite, DefaultRecordAndNegativeValues)
{
    ScopedTempDir dir;
    Metadata m;
    // A default record's dataType 0 has no byte size.
    EXPECT_EQ(m.byteSize(), -1);
    ASSERT_TRUE(m.write(dir.file("d.met")));
    EXPECT_EQ(readFile(dir.file("d.met")),
              "gridName=\nwidth=0\nheight=0\nband=0\ndimOrder=0\ndataType=0\nprojCode=0\n"
              "zoneCode=0\nsphereCode=0\noriginCode=0\npixRegCode=0\nleft=0\nup=0\nright=0\n"
              "bottom=0\n" + zeroParams());

    m.zoneCode = -33;
    m.width = INT_MIN;
    // Members are left, up, right, bottom: -0 must stay "-0", 1e-7 is written as "1e-07".
    m.bbox.values = BBox{-0.0, -179.99583333, 1e-7, -4512345.6};
    m.projParam[15] = -0.0;
    // write does not check the grid name: spaces and '=' are written as they are.
    m.gridName = " a=b ";
    ASSERT_TRUE(m.write(dir.file("n.met")));
    auto lines = readLines(dir.file("n.met"));
    // The key order must still match sidecarLines despite the odd values.
    ASSERT_EQ(keysOf(lines), sidecarLines(m));
    EXPECT_EQ(lines.front(), "gridName= a=b ");
    EXPECT_EQ(valueOf(lines, "width"), "-2147483648");
    EXPECT_EQ(valueOf(lines, "zoneCode"), "-33");
    EXPECT_EQ(valueOf(lines, "left"), "-0");
    EXPECT_EQ(valueOf(lines, "up"), "-179.99583333");
    EXPECT_EQ(valueOf(lines, "right"), "1e-07");
    EXPECT_EQ(valueOf(lines, "bottom"), "-4512345.6");
    EXPECT_EQ(valueOf(lines, "projParam[15]"), "-0");
}

TEST(MetadataWrite, SidecarNameReplacesLastExtension)
{
    ScopedTempDir dir;
    // data.old is a real directory, and the case shows the cut happens at the last dot of the
    // whole path, so "data.old/scene" writes "data.met" beside that directory.
    ASSERT_EQ(::mkdir(dir.file("data.old").c_str(), 0755), 0);
    static const struct {
        const char* given;
        const char* written;
    } cases[] = {
        {"scene.raw.met", "scene.raw.met"},
        {"scene.raw", "scene.met"},
        {"scene", "scene.met"},
        {"data.old/scene", "data.met"},
    };
    for (const auto& c : cases) {
        Metadata m;
        m.gridName = c.given;
        ASSERT_TRUE(m.write(dir.file(c.given))) << c.given;
        ASSERT_TRUE(fileExists(dir.file(c.written))) << c.given;
        EXPECT_EQ(readLines(dir.file(c.written))[0], std::string("gridName=") + c.given);
    }
}

TEST(MetadataWrite, OverwritesLongerFileCompletely)
{
    ScopedTempDir dir;
    // A file far longer than the record must be cut to the new text, with none of the old bytes
    // left.
    writeFile(dir.file("o.met"), std::string(100000, '#'));
    Metadata m;
    m.gridName = "g";
    ASSERT_TRUE(m.write(dir.file("o.met")));
    EXPECT_EQ(readLines(dir.file("o.met")).size(), sidecarLines(m).size());
    EXPECT_EQ(readFile(dir.file("o.met")).find('#'), std::string::npos);
}

TEST(MetadataWrite, FailsWhenFileCannotBeOpenedOrWritten)
{
    ScopedTempDir dir;
    Metadata m;
    m.gridName = "g";
    // write does not create missing directories.
    EXPECT_FALSE(m.write(dir.file("missing/dir/x.met")));
    EXPECT_FALSE(fileExists(dir.file("missing")));

    // A sidecar that cannot be written whole (here: a full device) is a failure too.
    ASSERT_EQ(::symlink("/dev/full", dir.file("full.met").c_str()), 0);
    EXPECT_FALSE(m.write(dir.file("full.met")));
}

TEST(MetadataWriteTo, WritesExactlyTheNameGiven)
{
    ScopedTempDir ref;
    Metadata m = kit::sampleMeta("scene", 3, 2, 1, 0, numtype::INT16);
    m.hasFillValue = true;
    m.fillValue = -9999;
    ASSERT_TRUE(m.write(ref.file("scene.met")));
    const std::string text = readFile(ref.file("scene.met"));
    for (const char* name : {"scene.raw", "scene.raw.met", ".scene.raw.met.tmp-a1B2c3D4", "scene"}) {
        ScopedTempDir dir;
        // Pre-filled with 5000 bytes so the check also shows the file is truncated, not
        // overwritten in place.
        writeFile(dir.file(name), std::string(5000, '#'));
        ASSERT_TRUE(m.writeTo(dir.file(name))) << name;
        // Only the given name exists afterwards: no extension is replaced and no other file is
        // left behind.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        EXPECT_EQ(readFile(dir.file(name)), text) << name;
    }
}

// rastdump hands over the descriptor of its exclusively created temporary.
TEST(MetadataWriteTo, DescriptorGetsTheTextWhereItStandsAndStaysOpen)
{
    ScopedTempDir dir;
    Metadata m = kit::sampleMeta("scene", 3, 2, 1, 0, numtype::UINT8);
    ASSERT_TRUE(m.writeTo(dir.file("ref.met")));
    const std::string text = readFile(dir.file("ref.met"));

    const int fd = ::open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "before\n", 7), 7);
    // The text goes at the descriptor's current offset, after "before", and the descriptor is left
    // open, as the following write and close show.
    EXPECT_TRUE(m.writeTo(fd));
    EXPECT_EQ(::write(fd, "after\n", 6), 6);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(readFile(dir.file("f")), "before\n" + text + "after\n");

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // writeTo runs before anything reads, so the record's text must fit in the pipe's buffer; a
    // short record does. A pipe cannot seek, so writeTo must not depend on seeking.
    EXPECT_TRUE(m.writeTo(p[1]));
    ::close(p[1]);
    std::string piped;
    char buf[256];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        piped.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    EXPECT_EQ(piped, text);
}

TEST(MetadataWriteTo, FailsWhereTheTextCannotGoWhole)
{
    ScopedTempDir dir;
    Metadata m = kit::sampleMeta("scene", 3, 2, 1, 0, numtype::UINT8);
    EXPECT_FALSE(m.writeTo(dir.file("missing/x.met")));
    EXPECT_FALSE(m.writeTo(dir.path()));
    EXPECT_FALSE(m.writeTo("/dev/full"));
    // None of the failed attempts leaves a file in the directory.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_FALSE(m.writeTo(full));
    ::close(full);
    writeFile(dir.file("ro"), "");
    const int readOnly = ::open(dir.file("ro").c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    // A descriptor opened read-only, as well as -1, must give false rather than a partial success.
    EXPECT_FALSE(m.writeTo(readOnly));
    ::close(readOnly);
    EXPECT_FALSE(m.writeTo(-1));
}

TEST(MetadataRead, RoundTripIsExact)
{
    ScopedTempDir dir;
    Metadata m;
    m.gridName = "dem.north";
    m.width = 7000;
    m.height = 6000;
    m.band = 3;
    m.dimOrder = 2;
    m.dataType = numtype::INT16;
    m.projCode = gctp::UTM;
    m.zoneCode = -33;
    m.sphereCode = gctp::SPHERE_WGS_84;
    m.originCode = 3;
    m.pixRegCode = 1;
    // Members are left, up, right, bottom; the -0.0 checks that the sign survives the round trip.
    m.bbox.values = BBox{4500000.25, 4512345.6, -179.99583333, -0.0};
    for (int i = 0; i < NPROJPARAM; ++i)
        m.projParam[i] = 1000.123456789 * (i + 1);
    ASSERT_TRUE(m.write(dir.file("r.raw.met")));

    Metadata r(dir.file("r.raw"));
    EXPECT_EQ(r.gridName, m.gridName);
    EXPECT_EQ(r.width, 7000);
    EXPECT_EQ(r.height, 6000);
    EXPECT_EQ(r.band, 3);
    EXPECT_EQ(r.dimOrder, 2);
    // Codes come back as numbers: INT16 as 22, UTM as 1, WGS 84 as 12.
    EXPECT_EQ(r.dataType, 22);
    EXPECT_EQ(r.projCode, 1);
    EXPECT_EQ(r.zoneCode, -33);
    EXPECT_EQ(r.sphereCode, 12);
    EXPECT_EQ(r.originCode, 3);
    EXPECT_EQ(r.pixRegCode, 1);
    EXPECT_EQ(r.bbox.values.left, 4500000.25);
    EXPECT_EQ(r.bbox.values.up, 4512345.6);
    EXPECT_EQ(r.bbox.values.right, -179.99583333);
    EXPECT_EQ(r.bbox.values.bottom, 0.0);
    EXPECT_TRUE(std::signbit(r.bbox.values.bottom));
    for (int i = 0; i < NPROJPARAM; ++i)
        EXPECT_EQ(r.projParam[i], m.projParam[i]) << i;
    EXPECT_FALSE(r.hasFillValue);
}

TEST(MetadataRead, LineOrderCommentsBlanksAndCrLfDoNotMatter)
{
    ScopedTempDir dir;
    // Exercises the reader's tolerance: comments, blank lines, CR LF, spaces and tabs around keys
    // and values, unknown keys, duplicates, wrong case, partly numeric values, out-of-range
    // integers, bad indices and no final newline.
    writeFile(dir.file("a.met"),
              "# made by hand\r\n\r\n  up = 4.2e+06 \r\nother=1\r\n\tgridName\t= scene \r\n"
              "width=7000\r\nwidth=20\r\nWidth=10\r\nheight=6000\r\nband=2.9\r\ndataType=22abc\r\n"
              "left=\r\nprojParam[3]=\r\nprojParam[4]=2.5\r\nprojParam[16]=9\r\nprojParam[03]=9\r\n"
              "zoneCode=-2147483649\r\nsphereCode=99999999999\r\nright=1.5xyz\r\nbottom=4.5e+006");
    Metadata r(dir.file("a"));
    EXPECT_EQ(r.gridName, "scene");
    // The first width line wins over the later "width=20", and "Width" does not match, keys being
    // case-sensitive.
    EXPECT_EQ(r.width, 7000);
    EXPECT_EQ(r.height, 6000);
    // Numbers are read from their leading part: "2.9" gives 2 for an integer, "22abc" gives 22,
    // "1.5xyz" gives 1.5.
    EXPECT_EQ(r.band, 2);
    EXPECT_EQ(r.dataType, 22);
    // dimOrder has no line and keeps its default.
    EXPECT_EQ(r.dimOrder, 0);
    // Integers beyond int's range are clamped: -2147483649 gives INT_MIN, 99999999999 gives
    // INT_MAX.
    EXPECT_EQ(r.zoneCode, INT_MIN);
    EXPECT_EQ(r.sphereCode, INT_MAX);
    EXPECT_EQ(r.bbox.values.left, 0.0);
    EXPECT_EQ(r.bbox.values.up, 4200000);
    EXPECT_EQ(r.bbox.values.right, 1.5);
    // "4.5e+006", with a three-digit exponent, is also accepted.
    EXPECT_EQ(r.bbox.values.bottom, 4500000);
    for (int i = 0; i < NPROJPARAM; ++i)
        EXPECT_EQ(r.projParam[i], i == 4 ? 2.5 : 0.0) << i;
}

TEST(MetadataRead, UnreadableSidecarGivesDefaultRecord)
{
    ScopedTempDir dir;
    writeFile(dir.file("twoeq.met"), "gridName=a=b\nwidth=5\n");
    Metadata a(dir.file("twoeq"));
    // A gridName line with a second '=' is not taken, yet the other lines still are.
    EXPECT_EQ(a.gridName, "");
    EXPECT_EQ(a.width, 5);

    // The reader appends .met to the name as given, it does not replace an extension.
    writeFile(dir.file("scene.met"), "gridName=s\n");
    EXPECT_EQ(Metadata(dir.file("scene")).gridName, "s");
    // This reads "scene.met.met", which does not exist, so the record stays default.
    EXPECT_EQ(Metadata(dir.file("scene.met")).gridName, "");

    // With no sidecar at all, every member keeps its default.
    Metadata missing(dir.file("nothing"));
    EXPECT_EQ(missing.gridName, "");
    EXPECT_EQ(missing.byteSize(), -1);
    EXPECT_EQ(missing.width, 0);
    EXPECT_EQ(missing.bbox.values.left, 0.0);
}

// The fill value travels as one last line, only when there is one; a record without it
// writes the same lines as ever.
TEST(MetadataFillValue, OptionalLineWrittenAndRead)
{
    static const struct {
        double value;
        const char* line;
    } cases[] = {
        {-9999, "fillValue=-9999"},
        {0, "fillValue=0"},
        {-3.4028234663852886e+38, "fillValue=-3.4028234663852886e+38"},
        {std::numeric_limits<double>::quiet_NaN(), "fillValue=nan"},
        {255, "fillValue=255"},
    };
    for (const auto& c : cases) {
        ScopedTempDir dir;
        Metadata m = kit::sampleMeta("g", 3, 2, 1, 0, numtype::FLOAT32);
        m.hasFillValue = true;
        m.fillValue = c.value;
        ASSERT_TRUE(m.write(dir.file("a.raw.met")));
        const auto lines = readLines(dir.file("a.raw.met"));
        ASSERT_EQ(keysOf(lines), sidecarLines(m)) << c.line;
        // The fill value line is the last one; NaN is written "nan" and read back as NaN.
        EXPECT_EQ(lines.back(), c.line);
        Metadata r(dir.file("a.raw"));
        EXPECT_TRUE(r.hasFillValue) << c.line;
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(r.fillValue));
        else
            EXPECT_EQ(r.fillValue, c.value);

        m.hasFillValue = false;
        ASSERT_TRUE(m.write(dir.file("b.raw.met")));
        // Without a fill value the text is the same lines minus that last one.
        EXPECT_EQ(readLines(dir.file("b.raw.met")), std::vector<std::string>(lines.begin(), lines.end() - 1));
        EXPECT_FALSE(Metadata(dir.file("b.raw")).hasFillValue);
    }
}

TEST(MetadataFillValue, FitsNumberType)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    static const struct {
        double v;
        int type;
        bool fits;
    } cases[] = {
        {0, numtype::UINT8, true},       {255, numtype::UINT8, true},    {256, numtype::UINT8, false},
        {-9999, numtype::UINT8, false},  {-1, numtype::UCHAR8, false},   {1.5, numtype::UINT8, false},
        {-128, numtype::INT8, true},     {-129, numtype::INT8, false},   {127, numtype::CHAR8, true},
        {-32768, numtype::INT16, true},  {32768, numtype::INT16, false}, {65535, numtype::UINT16, true},
        {-9999, numtype::INT32, true},   {2147483648.0, numtype::INT32, false},
        {4294967295.0, numtype::UINT32, true}, {-1, numtype::UINT32, false},
        {nan, numtype::INT16, false},    {inf, numtype::INT32, false},
        {nan, numtype::FLOAT32, true},   {-inf, numtype::FLOAT32, true},
        {-3.4028234663852886e+38, numtype::FLOAT32, true}, {1e39, numtype::FLOAT32, false},
        {1e300, numtype::FLOAT64, true}, {nan, numtype::FLOAT64, true},
        {-9.2233720368547758e18, numtype::INT64, true}, {1.8446744073709552e19, numtype::UINT64, false},
        {0, 29, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitsNumberType(c.v, c.type), c.fits) << c.v << " as " << c.type;
}

TEST(MetadataGridName, NamesThatCannotTravel)
{
    static const struct {
        std::string name;
        std::string problem;
    } cases[] = {
        {"dem.north", ""},
        {"scene_2024-06-01", ""},
        {std::string(64, 'n'), ""},
        {std::string(65, 'n'), "is longer than 64 characters"},
        {"", "is empty"},
        {"my \"best\" dem", "contains '\"'"},
        {"a=b", "contains '='"},
        {"a,b", "contains ','"},
        {"a;b", "contains ';'"},
    };
    // An empty string means the name can travel; otherwise the text names the problem.
    for (const auto& c : cases)
        EXPECT_EQ(gridNameProblem(c.name), c.problem) << c.name;
}

// The checksum line removed is the one the reader takes the value from, in any of the forms
// the reader accepts; the checksum streamed in pieces is XXH3 of the whole.
TEST(PairChecksumTest, TheLineTheReaderTakesAndTheHashOfTheWhole)
{
    // One character longer than MAX_LINE_LEN, so the reader skips it and takes the next checksum
    // line.
    const std::string longLine = "xxh3=" + std::string(MAX_LINE_LEN, '0') + "\n";
    static const struct {
        std::string text, without;
    } cases[] = {
        {"a=1\nxxh3=00\n", "a=1\n"},
        {"a=1\nxxh3=00", "a=1\n"},
        {"a=1\n\t xxh3 = 00 \r\nb=2\n", "a=1\nb=2\n"},
        {"xxh3=01\nxxh3=02\n", "xxh3=02\n"},
        {"#xxh3=00\nxxh3x=1\na=1\n", "#xxh3=00\nxxh3x=1\na=1\n"},
        {"xxh3=a=b\nxxh3=03\n", "xxh3=a=b\n"},
        {longLine + "xxh3=04\n", longLine},
    };
    // The first line the reader accepts is removed: duplicates after it, and lines with a second
    // '=', are kept; "#xxh3" and "xxh3x" are not checksum lines; the value's form is not checked
    // here.
    for (const auto& c : cases)
        EXPECT_EQ(withoutChecksumLine(c.text), c.without) << c.text.substr(0, 40);

    const std::string lines = "gridName=g\nwidth=4\n", raw = kit::patternBytes(100000, 5);
    std::mt19937 rng(3);
    for (int trial = 0; trial < 5; ++trial) {
        PairChecksum sum(lines);
        for (size_t at = 0; at < raw.size();) {
            // Piece sizes are random and may be zero, so empty adds and uneven boundaries are
            // covered.
            const size_t n = std::min<size_t>(raw.size() - at, rng() % 20000);
            sum.add(raw.data() + at, n);
            at += n;
        }
        // The streamed sum must match the line computed from the whole lines and raw bytes at
        // once.
        EXPECT_EQ("xxh3=" + sum.hex(), kit::checksumLine(lines, raw));
    }
    // A checksum is exactly 16 hex digits, upper or lower case.
    EXPECT_TRUE(isChecksum("0123456789abcdef"));
    EXPECT_TRUE(isChecksum("0123456789ABCDEF"));
    EXPECT_FALSE(isChecksum("0123456789abcde"));
    EXPECT_FALSE(isChecksum("0123456789abcdefa"));
    EXPECT_FALSE(isChecksum("0123456789abcdeg"));
}
