/*
 * Checks the helpers of HDFEOSUtils one at a time against tables of expected values. The helpers
 * covered are the packing and unpacking of angles into degree, minute and second fields, degree
 * and radian conversion, the probe that names a file's kind, and the min, max, MinMaxGet and
 * datacast numeric helpers. The tests share no state. Only the file probe writes files, into a
 * temporary directory, and it runs gridload to get an HDF-EOS file to probe.
 */
#include "utils_hdf.h"

#include "grid_codes.h"
#include "gridload_fixture.h"

#include <mfhdf.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using kit::ScopedTempDir;
using kit::writeFile;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Same value, sign of zero and NaN-ness included.
::testing::AssertionResult sameDouble(double expected, double actual)
{
    // signbit tells 0.0 from -0.0, which compare equal, and NaN needs isnan because it never
    // equals itself.
    bool same = std::isnan(expected) ? std::isnan(actual)
                                     : expected == actual &&
                                           std::signbit(expected) == std::signbit(actual);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

} // namespace

TEST(AngleHelpers, PackDegreeTable)
{
    // The packed form is degrees times 1,000,000 plus whole minutes times 1,000 plus seconds, with
    // the sign outside. For -122.4194 that is 122 degrees; 0.4194 * 60 = 25.164 gives 25 minutes;
    // 0.164 * 60 = 9.84 seconds; so the result is -122025009.84.
    static const struct {
        double in, out;
    } cases[] = {
        {0, 0},
        {30.5, 30030000},
        {-30.5, -30030000},
        {45.25, 45015000},
        {0.5, 30000},
        {-0.25, -15000},
        {180, 180000000},
        {-90, -90000000},
        // 0.1 is stored just short of 6 minutes: minutes are truncated, seconds reach 60.
        {10.1, 10005060},
        {-122.4194, -122025009.84},
        {2147.5, 2147030000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HDFEOSUtils::PackDegree(c.in), c.out) << c.in;
}

TEST(AngleHelpers, UnpackDegreeTable)
{
    // Each packed value splits back into its three fields, so 30030000 is 30 + 30 / 60 degrees.
    static const struct {
        double in, out, tolerance;
    } cases[] = {
        {0, 0, 0},
        {30030000, 30.5, 0},
        {-45015000, -45.25, 0},
        {10005060, 10.1, 0},
        {-90000000, -90, 0},
        {180000000, 180, 0},
        // Minute and second fields are not range-checked; the seconds carry the rounding
        // of the packed value.
        {123456789.12, 123 + 456 / 60.0 + 789.12 / 3600, 1e-11},
        {61000, 61 / 60.0, 0},
        {2147483647.5, 2147 + 483 / 60.0 + 647.5 / 3600, 1e-11},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(HDFEOSUtils::UnpackDegree(c.in), c.out, c.tolerance) << c.in;
}

TEST(AngleHelpers, OutOfRangeAndNonFiniteGiveNaN)
{
    // The limits lie between these values and the last finite cases below: 2148 degrees going in,
    // and a packed magnitude of 2147483648 coming out.
    for (double x : {2148.0, -2148.0, 1e300, -1e300, NaN, Inf, -Inf})
        EXPECT_TRUE(std::isnan(HDFEOSUtils::PackDegree(x))) << x;
    for (double x : {2147483648.0, -2147483648.0, 1e300, NaN, Inf, -Inf})
        EXPECT_TRUE(std::isnan(HDFEOSUtils::UnpackDegree(x))) << x;
    // The last values inside the range still convert.
    EXPECT_TRUE(std::isfinite(HDFEOSUtils::PackDegree(2147.9999999)));
    EXPECT_TRUE(std::isfinite(HDFEOSUtils::UnpackDegree(-2147483647.99)));
}

TEST(AngleHelpers, UnpackOfPackGivesTheAngleBack)
{
    // Values near minute and second boundaries and near the ends of the range come first, then
    // 2000 random angles from a fixed seed, so any failure repeats from run to run.
    std::vector<double> values = {0, 10.1, -10.1, 0.1, 59.999999, -179.99583333, 89.5,
                                  1e-7, -1e-7, 2147.9999};
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> any(-2147.99, 2147.99);
    for (int i = 0; i < 2000; ++i)
        values.push_back(any(rng));
    for (double x : values)
        EXPECT_NEAR(HDFEOSUtils::UnpackDegree(HDFEOSUtils::PackDegree(x)), x, 1e-9) << x;
}

TEST(AngleHelpers, RadiansDivideFirst)
{
    static const struct {
        double deg, rad;
    } cases[] = {
        {180, 3.141592653589793},
        {90, 1.5707963267948966},
        {-90, -1.5707963267948966},
        {1, 0.017453292519943295},
        {0, 0},
    };
    // Equality is exact, so the results depend on the order of multiplication and division inside
    // the helpers, and a reordered formula can fail here by the last bit.
    for (const auto& c : cases)
        EXPECT_EQ(HDFEOSUtils::DEG2RAD(c.deg), c.rad) << c.deg;
    EXPECT_EQ(HDFEOSUtils::RAD2DEG(3.141592653589793), 180.0);
    EXPECT_EQ(HDFEOSUtils::RAD2DEG(1), 57.29577951308232);
    EXPECT_EQ(HDFEOSUtils::RAD2DEG(-1.5707963267948966), -90.0);
}

TEST(FileProbe, KindsOfFile)
{
    ScopedTempDir dir;
    // fake.hdf holds these four bytes followed by filler, and its kind comes from a failure of the
    // HDF opening method. short holds only three of the bytes and is merely unknown.
    const std::string hdf4Sig("\x0E\x03\x13\x01", 4);

    writeFile(dir.file("empty"), "");
    writeFile(dir.file("short"), hdf4Sig.substr(0, 3));
    writeFile(dir.file("fake.hdf"), hdf4Sig + std::string(2000, '\x55'));
    writeFile(dir.file("classic.nc"), std::string("CDF\x01", 4) + std::string(40, '\0'));
    writeFile(dir.file("cdf2.nc"), std::string("CDF\x02", 4) + std::string(40, '\0'));
    writeFile(dir.file("text"), "gridName=x\n");

    // A plain HDF4 file through the SD interface, without HDF-EOS structural metadata.
    {
        // An HDF4 file with one dataset and no grid, which the probe must tell apart from the
        // HDF-EOS file that gridload writes.
        int32 sd = SDstart(dir.file("plain.hdf").c_str(), DFACC_CREATE);
        ASSERT_NE(sd, -1);
        int32 dims[1] = {4};
        int32 sds = SDcreate(sd, "values", DFNT_INT8, 1, dims);
        ASSERT_NE(sds, -1);
        SDendaccess(sds);
        ASSERT_EQ(SDend(sd), 0);
    }

    kit::writeRawAndSidecar(dir.file("in.raw"), kit::sampleMeta("probe", 3, 2, 1, 0, numtype::UINT8),
                 kit::patternBytes(6));
    auto run = gridtest::runGridload(dir.file("in.raw"), dir.file("eos.hdf"));
    ASSERT_EQ(run.status, 0) << run.out;

    // A 70000-character name fails at opening, just as a missing file does. cdf2.nc differs from
    // classic.nc only in its fourth byte and is reported unknown.
    static const struct {
        std::string path, kind;
    } cases[] = {
        {"missing", "unknown because of failure in opening"},
        {std::string(70000, 'x'), "unknown because of failure in opening"},
        {"empty", "unknown because of failure in reading"},
        {"short", "unknown"},
        {"fake.hdf", "unknown because of failure in HDF opening method"},
        {"plain.hdf", "HDF"},
        {"eos.hdf", "HDF-EOS"},
        {"classic.nc", "netCDF"},
        {"cdf2.nc", "unknown"},
        {"text", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HDFEOSUtils::GetFileType(dir.file(c.path)), c.kind) << c.path.substr(0, 40);
}

TEST(NumericHelpers, MinMaxGet)
{
    // With a count of 0 or below, both results are the first element, 3, so the first element is
    // read whatever the count is.
    static const struct {
        std::vector<double> values;
        int count;
        double min, max;
    } cases[] = {
        {{3, -1, 7, 2}, 4, -1, 7},
        {{3, -1, 7, 2}, 2, -1, 3},
        {{3, -1, 7, 2}, 0, 3, 3},
        {{3, -1, 7, 2}, -5, 3, 3},
        {{5}, 1, 5, 5},
        // NaN after the first element is never taken; NaN first stays in both.
        {{1, NaN, 5, -2}, 4, -2, 5},
        {{NaN, 1, 2}, 3, NaN, NaN},
        // Strict comparisons keep the first of equal values.
        {{0.0, -0.0, 0.0}, 3, 0.0, 0.0},
        {{-0.0, 0.0}, 2, -0.0, -0.0},
        {{-Inf, Inf}, 2, -Inf, Inf},
    };
    for (const auto& c : cases) {
        // 99 appears in no case, so an output that the helper left unwritten would show up.
        double mn = 99, mx = 99;
        HDFEOSUtils::MinMaxGet(c.values.data(), c.count, mn, mx);
        EXPECT_TRUE(sameDouble(c.min, mn)) << "min, case with count " << c.count;
        EXPECT_TRUE(sameDouble(c.max, mx)) << "max, case with count " << c.count;
    }
}

TEST(NumericHelpers, MaxMinReturnSecondOnTieAndNaN)
{
    static const struct {
        // The expected values match a helper that picks a when a is strictly greater (max) or
        // strictly less (min), and picks b otherwise. So NaN as a gives b and NaN as b gives NaN,
        // since every comparison with NaN is false.
        double a, b, max, min;
    } cases[] = {
        {1, 2, 2, 1},
        {2, 1, 2, 1},
        {0.0, -0.0, -0.0, -0.0},
        {-0.0, 0.0, 0.0, 0.0},
        {NaN, 1, 1, 1},
        {1, NaN, NaN, NaN},
        {-Inf, Inf, Inf, -Inf},
        {3, 3, 3, 3},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sameDouble(c.max, HDFEOSUtils::max(c.a, c.b))) << c.a << " " << c.b;
        EXPECT_TRUE(sameDouble(c.min, HDFEOSUtils::min(c.a, c.b))) << c.a << " " << c.b;
    }
}

TEST(NumericHelpers, DatacastReadsNativeValues)
{
    const float f = -1.5f;
    const double d = 1e300;
    const std::int16_t i16 = -32768;
    const std::int32_t i32 = -2147483647 - 1;
    auto bytesOf = [](const auto& v) {
        return std::string(reinterpret_cast<const char*>(&v), sizeof v);
    };
    // The byte 0xC8 reads as 200 under codes 3 and 21 and as -56 under codes 4 and 20, and 0xFFFF
    // reads as 65535 or -1, so the signedness follows the code.
    const struct {
        int type;
        std::string bytes;
        double value;
    } cases[] = {
        {3, "\xC8", 200},
        {21, "\xC8", 200},
        {4, "\xC8", -56},
        {20, "\xC8", -56},
        {25, "\xFF\xFF\xFF\xFF", 4294967295.0},
        {24, "\xFF\xFF\xFF\xFF", -1},
        {23, "\xFF\xFF", 65535},
        {22, "\xFF\xFF", -1},
        {22, bytesOf(i16), -32768},
        {24, bytesOf(i32), -2147483648.0},
        {5, bytesOf(f), -1.5},
        {6, bytesOf(d), 1e300},
    };
    for (const auto& c : cases) {
        // One byte in, so that an aligned load would be caught by the sanitizers.
        std::vector<char> buf(c.bytes.size() + 1);
        std::memcpy(buf.data() + 1, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(HDFEOSUtils::datacast(c.type, buf.data() + 1), c.value) << "type " << c.type;
    }
    // Types a grid field cannot hold give -1 without touching the data.
    for (int type : {0, 7, 26, 27, 28, 30, 42, 43, -1})
        EXPECT_EQ(HDFEOSUtils::datacast(type, nullptr), -1.0) << "type " << type;
}
