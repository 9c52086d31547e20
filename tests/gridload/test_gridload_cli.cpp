// gridload as a command: every refusal with its message and exit status, and what it
// leaves on disk.
#include "grid_codes.h"
#include "grid_limits.h"
#include "gridload.h"
#include "gridload_fixture.h"
#include "messages.h"
#include "utils_hdf.h"

#include <mfhdf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using kit::readFile;
using kit::runProgram;
using kit::ScopedTempDir;
using kit::writeFile;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
const std::string EARLIER = "an earlier output that a failed run must not touch";

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// What a failure case puts on disk before gridload runs.
struct Scene {
    Metadata meta = kit::sampleMeta("grid", 4, 3, 1, 0, numtype::UINT8);
    bool sidecar = true;
    std::string dropLine; // sidecar line starting with this is left out
    std::function<std::string(const std::string&)> edit; // applied to the sidecar's text
    uint32_t checksumSeed = 0; // a checksum line for the pattern raster of this seed (1: the raw file's)
    long rawBytes = -1;   // -1: as many as the sidecar describes
    bool raw = true;
    std::string hdfName = "out.hdf";
    bool hdfIsDirectory = false;
};

struct FailureCase {
    const char* label;
    std::string expected; // {raw} and {hdf} stand for the two names passed
    std::function<void(Scene&)> arrange;
};

std::string withoutLine(const std::string& text, const std::string& prefix)
{
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) != 0)
            out += line + "\n";
    return out;
}

// The sidecar's first `n` lines.
std::function<std::string(const std::string&)> firstLines(int n)
{
    return [n](const std::string& text) {
        size_t end = 0;
        for (int i = 0; i < n; ++i)
            end = text.find('\n', end) + 1;
        return text.substr(0, end);
    };
}

// The sidecar cut just after `mark`.
std::function<std::string(const std::string&)> cutAfter(const std::string& mark)
{
    return [mark](const std::string& text) { return text.substr(0, text.find(mark) + mark.size()); };
}

std::vector<FailureCase> failureCases()
{
    const std::string readMet = "Failed to read metadata file \"{raw}.met\".\n";
    const std::string latitude = ", must be a latitude from -90 to 90 degrees.\n";
    const std::string longitude = ", must be a longitude from -360 to 360 degrees.\n";
    const std::string tooLarge = " bytes exceeds 2146435072 bytes.\n";
    const std::string buf12 = "buffer size : 12\n";
    const std::string shortRaw = "Binary file \"{raw}\" holds ";
    auto int64bits = [](const std::string& type) {
        return "Invalid metadata: dataType " + type +
               " is a 64-bit integer type, which HDF-EOS2 fields cannot hold.\n";
    };
    auto notFit = [](const std::string& value, int type) {
        return "Invalid metadata: fillValue " + value + " does not fit dataType " +
               std::to_string(type) + ".\n";
    };
    auto withFill = [](int type, double value) {
        return [type, value](Scene& s) {
            s.meta.dataType = type;
            s.meta.hasFillValue = true;
            s.meta.fillValue = value;
        };
    };
    return {
        // Sidecar missing or without a usable grid name.
        {"no sidecar", readMet, [](Scene& s) { s.sidecar = false; }},
        {"no gridName line", readMet, [](Scene& s) { s.dropLine = "gridName="; }},
        {"empty gridName", readMet, [](Scene& s) { s.meta.gridName = ""; }},
        {"gridName with two equals signs", readMet, [](Scene& s) { s.meta.gridName = "a=b"; }},

        // Values checked before any file is created.
        {"grid name of 65 characters",
         "Invalid metadata: gridName is longer than 64 characters.\n",
         [](Scene& s) { s.meta.gridName = std::string(65, 'g'); }},
        {"grid name of 400 characters",
         "Invalid metadata: gridName is longer than 64 characters.\n",
         [](Scene& s) { s.meta.gridName = std::string(400, 'g'); }},
        // Names the structural metadata quotes or lists, which no reader could open again.
        {"grid name with a double quote", "Invalid metadata: gridName contains '\"'.\n",
         [](Scene& s) { s.meta.gridName = "a\"b"; }},
        {"grid name with a comma", "Invalid metadata: gridName contains ','.\n",
         [](Scene& s) { s.meta.gridName = "a,b"; }},
        {"grid name with a semicolon", "Invalid metadata: gridName contains ';'.\n",
         [](Scene& s) { s.meta.gridName = "grid;2"; }},
        {"grid name with a colon", "Invalid metadata: gridName contains ':'.\n",
         [](Scene& s) { s.meta.gridName = "grid:2"; }},
        {"grid name with a tab", "Invalid metadata: gridName contains a control character.\n",
         [](Scene& s) { s.meta.gridName = "grid\t2"; }},
        {"no band line", "Invalid metadata: band is missing.\n", [](Scene& s) { s.dropLine = "band="; }},
        // Cut short: the first key missing is named; a last line cut inside its value has no
        // line end.
        {"sidecar of 7 lines", "Invalid metadata: zoneCode is missing.\n", [](Scene& s) { s.edit = firstLines(7); }},
        {"sidecar of 14 lines", "Invalid metadata: bottom is missing.\n", [](Scene& s) { s.edit = firstLines(14); }},
        {"sidecar of 30 lines", "Invalid metadata: projParam[15] is missing.\n",
         [](Scene& s) { s.edit = firstLines(30); }},
        {"sidecar cut inside left's value", "Invalid metadata: up is missing.\n",
         [](Scene& s) { s.edit = cutAfter("left=-10"); }},
        {"sidecar cut after the last '='", "Invalid metadata: projParam[15] is missing.\n",
         [](Scene& s) { s.edit = cutAfter("projParam[15]="); }},
        {"sidecar cut inside the fill value", "Invalid metadata: the last line has no line end.\n",
         [](Scene& s) {
             s.meta.hasFillValue = true, s.meta.fillValue = 255;
             s.edit = cutAfter("fillValue=25");
         }},
        {"empty height", "Invalid metadata: height is missing.\n",
         [](Scene& s) { s.edit = [](const std::string& t) { return replaceAll(t, "height=3", "height="); }; }},
        // Codes and numbers GCTP would misread.
        {"projCode 32", "Invalid metadata: projCode is 32, must be a GCTP projection code (0 to 31, 97, 98 or 99).\n",
         [](Scene& s) { s.meta.projCode = 32; }},
        {"projCode 96", "Invalid metadata: projCode is 96, must be a GCTP projection code (0 to 31, 97, 98 or 99).\n",
         [](Scene& s) { s.meta.projCode = 96; }},
        {"projCode -1", "Invalid metadata: projCode is -1, must be a GCTP projection code (0 to 31, 97, 98 or 99).\n",
         [](Scene& s) { s.meta.projCode = -1; }},
        {"sphereCode 20", "Invalid metadata: sphereCode is 20, must be -1 to 19.\n",
         [](Scene& s) { s.meta.sphereCode = 20; }},
        {"sphereCode -2", "Invalid metadata: sphereCode is -2, must be -1 to 19.\n",
         [](Scene& s) { s.meta.sphereCode = -2; }},
        {"projParam[5] nan", "Invalid metadata: projParam[5] is nan, must be finite.\n",
         [](Scene& s) { s.meta.projParam[5] = NaN; }},
        {"projParam[0] -inf", "Invalid metadata: projParam[0] is -inf, must be finite.\n",
         [](Scene& s) { s.meta.projParam[0] = -Inf; }},
        {"projected left nan", "Invalid metadata: left is nan, must be finite.\n",
         [](Scene& s) { s.meta.projCode = gctp::UTM, s.meta.bbox.values.left = NaN; }},
        {"projected bottom -inf", "Invalid metadata: bottom is -inf, must be finite.\n",
         [](Scene& s) { s.meta.projCode = gctp::UTM, s.meta.bbox.values.bottom = -Inf; }},
        {"band -3", "Invalid metadata: band is -3, must be at least 1.\n",
         [](Scene& s) { s.meta.band = -3; }},
        {"width 0", "Invalid metadata: width is 0, must be at least 1.\n",
         [](Scene& s) { s.meta.width = 0; }},
        {"height -2", "Invalid metadata: height is -2, must be at least 1.\n",
         [](Scene& s) { s.meta.height = -2; }},
        {"dimOrder 3 with 2 bands",
         "Invalid metadata: dimOrder is 3, must be 0, 1 or 2 for 2 bands.\n",
         [](Scene& s) { s.meta.band = 2, s.meta.dimOrder = 3; }},
        {"dimOrder -1 with 3 bands",
         "Invalid metadata: dimOrder is -1, must be 0, 1 or 2 for 3 bands.\n",
         [](Scene& s) { s.meta.band = 3, s.meta.dimOrder = -1; }},
        {"dataType 0", "Invalid metadata: dataType 0 is no HDF number type.\n",
         [](Scene& s) { s.meta.dataType = 0; }},
        {"dataType 29", "Invalid metadata: dataType 29 is no HDF number type.\n",
         [](Scene& s) { s.meta.dataType = 29; }},
        // HDF4's native and little-endian variants, which HDF-EOS2 refuses for a field.
        {"dataType 4101 (DFNT_NFLOAT32)",
         "Invalid metadata: dataType 4101 is DFNT_NATIVE | 5, which HDF-EOS2 fields do not take; the raw "
         "file's samples are in this machine's order, write 5.\n",
         [](Scene& s) { s.meta.dataType = numtype::NATIVE | numtype::FLOAT32; }},
        {"dataType 16405 (DFNT_LUINT8)",
         "Invalid metadata: dataType 16405 is DFNT_LITEND | 21, which HDF-EOS2 fields do not take; the raw "
         "file's samples are in this machine's order, write 21.\n",
         [](Scene& s) { s.meta.dataType = numtype::LITEND | numtype::UINT8; }},
        {"dataType 4125 (DFNT_NATIVE | 29)", "Invalid metadata: dataType 4125 is no HDF number type.\n",
         [](Scene& s) { s.meta.dataType = numtype::NATIVE | 29; }},
        {"dataType 26 (INT64), three bands", int64bits("26"),
         [](Scene& s) { s.meta.dataType = numtype::INT64, s.meta.band = 3; }},
        {"dataType 27 (UINT64)", int64bits("27"), [](Scene& s) { s.meta.dataType = numtype::UINT64; }},
        {"raster of 2^31 bytes", "Invalid metadata: raster of 65536 x 16384 x 1 samples of 2" + tooLarge,
         [](Scene& s) { s.meta.width = 65536, s.meta.height = 16384, s.meta.dataType = numtype::INT16; }},
        // The field and what the HDF libraries write after it must end within HDF4's 32-bit
        // offsets: refused before anything is written, not after 2 GB.
        {"raster of 2^31 - 1 bytes", "Invalid metadata: raster of 2147483647 x 1 x 1 samples of 1" + tooLarge,
         [](Scene& s) { s.meta.width = 2147483647, s.meta.height = 1; }},
        {"raster whose field would end at byte 2^31",
         "Invalid metadata: raster of 1073740573 x 2 x 1 samples of 1" + tooLarge,
         [](Scene& s) { s.meta.width = 1073740573, s.meta.height = 2; }},
        {"raster a byte over the limit", "Invalid metadata: raster of 2146435073 x 1 x 1 samples of 1" + tooLarge,
         [](Scene& s) { s.meta.width = 2146435073, s.meta.height = 1; }},
        {"raster whose byte count overflows 64 bits",
         "Invalid metadata: raster of 2147483647 x 2147483647 x 2147483647 samples of 16" + tooLarge,
         [](Scene& s) {
             s.meta.width = s.meta.height = s.meta.band = 2147483647;
             s.meta.dimOrder = 2, s.meta.dataType = numtype::FLOAT128;
         }},
        {"geographic left NaN", "Invalid metadata: left is nan, must be finite.\n",
         [](Scene& s) { s.meta.bbox.values.left = NaN; }},
        {"geographic up infinite", "Invalid metadata: up is inf, must be finite.\n",
         [](Scene& s) { s.meta.bbox.values.up = Inf; }},
        // Latitudes beyond the poles, longitudes beyond a turn: by more than half a pixel.
        {"latitude 900", "Invalid metadata: up is 900" + latitude, [](Scene& s) { s.meta.bbox.values.up = 900; }},
        {"rows reaching a pixel past the south pole", "Invalid metadata: bottom is -90.5" + latitude,
         [](Scene& s) { s.meta.height = 100, s.meta.bbox.values.up = -80, s.meta.bbox.values.bottom = -90.5; }},
        {"geographic bottom -1e+10", "Invalid metadata: bottom is -1e+10" + latitude,
         [](Scene& s) { s.meta.bbox.values.bottom = -1e10; }},
        {"longitude 400", "Invalid metadata: left is 400" + longitude,
         [](Scene& s) { s.meta.bbox.values.left = 400, s.meta.bbox.values.right = 410; }},
        {"geographic right 2148", "Invalid metadata: right is 2148" + longitude,
         [](Scene& s) { s.meta.bbox.values.right = 2148; }},
        {"longitudes in metres", "Invalid metadata: left is 500000" + longitude,
         [](Scene& s) { s.meta.bbox.values = BBox{500000, 40, 500120, 39}; }},
        {"one column wider than a full turn",
         "Invalid metadata: left and right are -360 and 360, which make a pixel wider than a full turn.\n",
         [](Scene& s) { s.meta.width = 1, s.meta.bbox.values.left = -360, s.meta.bbox.values.right = 360; }},
        {"one column reaching far beyond a turn, centred on 0", "Invalid metadata: left is -10000" + longitude,
         [](Scene& s) { s.meta.width = 1, s.meta.bbox.values.left = -10000, s.meta.bbox.values.right = 10000; }},
        // Corners a grid file stores too coarsely for the pixels (six decimals of packed
        // degrees or of metres), or that give the pixels no size.
        {"pixels of 1e-12 degrees", "Invalid metadata: right is 10.000000000004, which a grid file stores 4 "
         "pixels off, more than 0.001 pixels.\n",
         [](Scene& s) { s.meta.bbox.values = BBox{10, 50, 10 + 4e-12, 50 - 3e-12}; }},
        {"pixels of 1e-9 degrees", "Invalid metadata: right is 10.123457789, which a grid file stores 0.11 pixels "
         "off, more than 0.001 pixels.\n",
         [](Scene& s) {
             s.meta.width = s.meta.height = 1000;
             s.meta.bbox.values = BBox{10.123456789, 50.987654321, 10.123457789, 50.987653321};
         }},
        {"UTM pixels of a micrometre", "Invalid metadata: left is 500000.1234567, which a grid file stores 0.3 "
         "pixels off, more than 0.001 pixels.\n",
         [](Scene& s) {
             s.meta.projCode = gctp::UTM, s.meta.zoneCode = 33;
             s.meta.bbox.values = BBox{500000.1234567, 4200000, 500000.1234607, 4199999.999997};
         }},
        {"left and right equal", "Invalid metadata: left and right are both -10.5, which gives the pixels no width.\n",
         [](Scene& s) { s.meta.bbox.values.right = -10.5; }},
        {"projected up and bottom equal", "Invalid metadata: up and bottom are both 4.2e+06, which gives the pixels no height.\n",
         [](Scene& s) {
             s.meta.projCode = gctp::UTM, s.meta.zoneCode = 33;
             s.meta.bbox.values = BBox{500000, 4200000, 500120, 4200000};
         }},
        {"fillValue 256 for uint8", notFit("256", 21), withFill(numtype::UINT8, 256)},
        {"fillValue -1 for uint8", notFit("-1", 21), withFill(numtype::UINT8, -1)},
        {"fillValue -32769 for int16", notFit("-32769", 22), withFill(numtype::INT16, -32769)},
        {"fillValue 1.5 for int16", notFit("1.5", 22), withFill(numtype::INT16, 1.5)},
        {"fillValue nan for int32", notFit("nan", 24), withFill(numtype::INT32, NaN)},
        {"fillValue 4294967296 for uint32", notFit("4294967296", 25),
         withFill(numtype::UINT32, 4294967296.0)},
        {"fillValue 1e+39 for float32", notFit("1e+39", 5), withFill(numtype::FLOAT32, 1e39)},
        {"fillValue for FLOAT128, which no C type here holds", notFit("0", 7),
         withFill(numtype::FLOAT128, 0)},
        {"crs without a code", "Invalid metadata: crs \"EPSG:\" is not EPSG:N.\n",
         [](Scene& s) { s.meta.hasCrs = true, s.meta.crs = "EPSG:"; }},
        {"crs of another authority", "Invalid metadata: crs \"ESRI:102003\" is not EPSG:N.\n",
         [](Scene& s) { s.meta.hasCrs = true, s.meta.crs = "ESRI:102003"; }},
        {"corners of no convention",
         "Invalid metadata: corners \"centres\" is neither first-last-pixel nor outer-edges.\n",
         [](Scene& s) { s.meta.hasCorners = true, s.meta.corners = "centres"; }},
        {"HDF-EOS file name too long for a C string buffer",
         "HDF-EOS file name is longer than 65535 characters.\n",
         [](Scene& s) { s.hdfName = std::string(65536, 'h'); }},

        // The output file cannot be created.
        {"output directory missing", "Failed to create HDF file \"{hdf}\".\n",
         [](Scene& s) { s.hdfName = "missing/out.hdf"; }},
        {"output is a directory", "Failed to create HDF file \"{hdf}\".\n",
         [](Scene& s) { s.hdfName = "subdir", s.hdfIsDirectory = true; }},

        // Refusals after the output was opened: the buffer size line comes first.
        {"raw file missing", buf12 + "Failed to open binary file \"{raw}\".\n",
         [](Scene& s) { s.raw = false; }},
        {"raw file one byte short",
         buf12 + shortRaw + "11 bytes, fewer than the 12 bytes of the raster.\n",
         [](Scene& s) { s.rawBytes = 11; }},
        {"raw file empty", buf12 + shortRaw + "0 bytes, fewer than the 12 bytes of the raster.\n",
         [](Scene& s) { s.rawBytes = 0; }},
        // The checksum of the pair, checked as the raster streams through, before anything is
        // committed; its value's form before anything is created.
        {"checksum of another raster", buf12 + "Binary file \"{raw}\" does not match its sidecar.\n",
         [](Scene& s) { s.checksumSeed = 2; }},
        {"a line changed after the checksum", buf12 + "Binary file \"{raw}\" does not match its sidecar.\n",
         [](Scene& s) {
             s.checksumSeed = 1;
             s.edit = [](const std::string& t) { return replaceAll(t, "up=50.25", "up=50.5"); };
         }},
        {"checksum cut inside its value", "Invalid metadata: the last line has no line end.\n",
         [](Scene& s) {
             s.checksumSeed = 1;
             s.edit = [](const std::string& t) { return t.substr(0, t.size() - 5); };
         }},
        {"checksum of 15 digits", "Invalid metadata: xxh3 is 0123456789abcde, must be 16 hexadecimal digits.\n",
         [](Scene& s) { s.meta.hasChecksum = true, s.meta.checksum = "0123456789abcde"; }},
        {"checksum not hexadecimal", "Invalid metadata: xxh3 is 0123456789abcdeg, must be 16 hexadecimal digits.\n",
         [](Scene& s) { s.meta.hasChecksum = true, s.meta.checksum = "0123456789abcdeg"; }},
        // A checksum line that the reader would take for none.
        {"checksum line without a value", "Invalid metadata: xxh3 is empty, must be 16 hexadecimal digits.\n",
         [](Scene& s) { s.edit = [](const std::string& t) { return t + "xxh3= \n"; }; }},
        {"checksum key in upper case", "Invalid metadata: XXH3 is no key; the checksum's is xxh3, in lower case.\n",
         [](Scene& s) {
             s.checksumSeed = 2;
             s.edit = [](const std::string& t) { return replaceAll(t, "xxh3=", "XXH3="); };
         }},
        {"pending checksum under a key of mixed case",
         "Invalid metadata: Xxh3 is no key; the checksum's is xxh3, in lower case.\n",
         [](Scene& s) { s.edit = [](const std::string& t) { return t + "Xxh3=pending\n"; }; }},
        // Longer: another raster's, told before anything is created.
        {"raw file one byte longer", shortRaw + "13 bytes, more than the 12 bytes of the raster.\n",
         [](Scene& s) { s.rawBytes = 13; }},
        {"raw file of twice the raster", shortRaw + "24 bytes, more than the 12 bytes of the raster.\n",
         [](Scene& s) { s.rawBytes = 24; }},
        {"originCode 4", buf12 + "Failed to Define origin code.\n",
         [](Scene& s) { s.meta.originCode = 4; }},
        {"originCode -1", buf12 + "Failed to Define origin code.\n",
         [](Scene& s) { s.meta.originCode = -1; }},
        {"pixRegCode 2", buf12 + "Failed to Define pixel registration.\n",
         [](Scene& s) { s.meta.pixRegCode = 2; }},
        {"dataType 7 (FLOAT128)", "buffer size : 192\nFailed to Define data field.\n",
         [](Scene& s) { s.meta.dataType = numtype::FLOAT128; }},
    };
}

} // namespace

// Options stand anywhere and `--` ends them; an unknown one is named on standard error. The
// usage line goes to standard output, as a failure unless help was asked for.
TEST(GridloadCli, CommandLines)
{
    ScopedTempDir dir;
    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
    kit::writeRawAndSidecar(raw, kit::sampleMeta("grid", 4, 3, 1, 0, numtype::UINT8),
                           kit::patternBytes(12));
    const std::string help = "--fsync : the grid file reaches the disk before it is moved into place (slower).\n"
                             "--pipe-wait=SECONDS : from a named pipe, how long to wait for its writer (60).\n"
                             "--deflate[=LEVEL] : the field in tiles, each compressed with DEFLATE at LEVEL 1 to 9 (1).\n"
                             "--tile=ROWSxCOLS : the field in tiles of ROWS x COLS pixels, which must divide the raster\n"
                             "  (chosen near 512 x 512 when not given).\n"
                             "--split[=ROWSxCOLS] : a raster of any size as a set of grid files in the directory named as\n"
                             "  the HDF-EOS file, each a part of ROWS x COLS pixels (as large as one file holds when not\n"
                             "  given), with the index NAME.parts; see gridinfo for serving it as one coverage.\n"
                             "-q, --quiet : nothing on standard output or standard error but a refusal: no buffer size\n"
                             "  line, no progress.\n"
                             "-h, --help : this text.\n"
                             "-V, --version : the versions of gridload and of the HDF libraries it writes with.\n"
                             "On a terminal, a raster of 32 MiB or more shows its progress on standard error\n"
                             "(0...10...20...100 - done.); never in a log or a pipe.\n"
                             "A refusal is a message on standard output and one line on standard error,\n"
                             "\"gridload: FILE: refused [CODE NAME]: REASON\", and exit status 255.\n"
                             "Options may stand anywhere; -- ends them. See the manual page: man gridload\n";
    const struct {
        std::vector<std::string> argv;
        int status;
        std::string moreOut;   // after the usage line
        std::string err;
    } cases[] = {
        {{"my-gridload"}, 255, "", ""},
        {{"my-gridload", raw}, 255, "", ""},
        {{"./bin/gl", raw, hdf, "extra"}, 255, "", ""},
        {{"gl", "--bogus", raw, hdf}, 255, "", "gridload: unrecognised option '--bogus'\n"},
        {{"gl", raw, "-x", hdf}, 255, "", "gridload: unrecognised option '-x'\n"},
        {{"gl", raw, hdf, "--pipe-wait"}, 255, "", "gridload: option '--pipe-wait' needs a value\n"},
        {{"gl", "--pipe-wait=-1", raw, hdf}, 255, "",
         "gridload: --pipe-wait takes whole seconds from 0 to 86400, not '-1'\n"},
        // The layout's options and their values; a level takes '=', so that a name after
        // --deflate stays a name.
        {{"gl", "--deflate=0", raw, hdf}, 255, "", "gridload: --deflate takes a level from 1 to 9, not '0'\n"},
        {{"gl", "--deflate=10", raw, hdf}, 255, "", "gridload: --deflate takes a level from 1 to 9, not '10'\n"},
        {{"gl", "--deflate", "6", raw, hdf}, 255, "", ""},
        {{"gl", "--tile=512", raw, hdf}, 255, "",
         "gridload: --tile takes ROWSxCOLS, two whole numbers from 1 to 2147483647, not '512'\n"},
        {{"gl", "--tile=0x4", raw, hdf}, 255, "",
         "gridload: --tile takes ROWSxCOLS, two whole numbers from 1 to 2147483647, not '0x4'\n"},
        {{"gl", "--split=2x", raw, hdf}, 255, "",
         "gridload: --split takes ROWSxCOLS, two whole numbers from 1 to 2147483647, not '2x'\n"},
        // Asked for, the usage line is a success, with the options.
        {{"./gl", "--help"}, 0, help, ""},
        {{"gl", "-h"}, 0, help, ""},
        {{"gl", raw, hdf, "--help"}, 0, help, ""},
    };
    for (const auto& c : cases) {
        auto r = runProgram(GRIDLOAD_PATH, c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv.back();
        EXPECT_EQ(r.out, "Usage: " + c.argv[0] + " <Binary File Name> <HDF-EOS File Name>\n" + c.moreOut);
        EXPECT_EQ(r.err, c.err) << c.argv.back();
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met"}));

    // After `--`, a name that begins with '-' is a name.
    auto r = runProgram(GRIDLOAD_PATH, {"gridload", "--", "-in.raw", hdf});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Failed to read metadata file \"-in.raw.met\".\n");
    EXPECT_EQ(r.err, "gridload: -in.raw.met: refused [1 sidecar]: No such file or directory\n");
}

// The versions of the program and of the HDF libraries it writes with, and where each library's
// code comes from: the file the loader maps (the one this test process maps too, as it links
// them the same way), or the program itself.
TEST(GridloadCli, VersionNamesTheLibrariesItRunsWith)
{
    auto origin = [](const std::string& prefix) {
        return HDF_LINKED_STATIC ? std::string("static, built into this program")
                                 : "shared: " + kit::loadedLibrary(prefix);
    };
    uint32 major = 0, minor = 0, release = 0;
    char banner[81] = "";
    // 0 is HDF4's SUCCEED, a name GoogleTest takes for a macro of its own.
    ASSERT_EQ(Hgetlibversion(&major, &minor, &release, banner), 0);
    const std::string hdf4 = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);

    auto r = runProgram(GRIDLOAD_PATH, {"gridload", "--version"});
    EXPECT_EQ(r.status, 0);
    std::istringstream out(r.out);
    std::string program, hdf4Line, hdfeosLine, more;
    std::getline(out, program), std::getline(out, hdf4Line), std::getline(out, hdfeosLine);
    EXPECT_FALSE(std::getline(out, more)) << r.out;
    EXPECT_EQ(program, "gridload (geogrid) " GEOGRID_VERSION_EXPECTED);
    EXPECT_EQ(hdf4Line, "HDF4 " + hdf4 + " (" + origin("libdfalt.so") + ")");
    // HDF-EOS2 names its version only in a banner of its own (2.19 in Debian's 2.20 package).
    const std::string tail = " (" + origin("libhdfeos.so") + ")";
    ASSERT_GT(hdfeosLine.size(), tail.size()) << hdfeosLine;
    EXPECT_EQ(hdfeosLine.substr(hdfeosLine.size() - tail.size()), tail);
    const std::string version = hdfeosLine.substr(0, hdfeosLine.size() - tail.size());
    EXPECT_EQ(version.rfind("HDF-EOS2 2.", 0), 0u) << hdfeosLine;
    EXPECT_EQ(version.find_first_not_of("0123456789.", 9), std::string::npos) << hdfeosLine;
}

// The last values each check lets through.
TEST(GridloadCli, LimitsThemselvesAreAccepted)
{
    ScopedTempDir dir;
    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");

    Metadata longest = kit::sampleMeta(std::string(64, 'n'), 4, 3, 1, 0, numtype::UINT8);
    longest.bbox.values = BBox{-360, 90, 360, -90};
    kit::writeRawAndSidecar(raw, longest, kit::patternBytes(12));
    auto r = gridtest::runGridload(raw, hdf);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "buffer size : 12\n");

    // Geographic boxes at the edges of their range: across the antimeridian; outer pixels
    // centred on the poles and on -360 or 360, their edges half a pixel beyond, in either
    // reading of the box (first and last pixels' upper-left corners, or outer edges); pixels
    // just large enough for any corners to be stored within a thousandth of a pixel.
    const struct {
        const char* label;
        BBox box;
    } boxes[] = {
        {"across the antimeridian", {170, 10, 190, -10}},
        {"across the antimeridian westwards", {-190, 10, -170, -10}},
        {"rows centred on the poles, first and last rows' upper corners", {0, 135, 10, -45}},
        {"rows centred on the poles, outer edges", {0, 135, 10, -135}},
        {"columns centred on 0 and 360, first and last columns' left edges", {-60, 10, 300, 0}},
        {"columns centred on -360 and 0, outer edges", {-420, 10, 60, 0}},
        {"pixels of 1.5e-7 degrees", {10.123456789, 50.987654321, 10.123456789 + 6e-7, 50.987654321 - 4.5e-7}},
    };
    for (const auto& b : boxes) {
        Metadata m = kit::sampleMeta("edge", 4, 3, 1, 0, numtype::UINT8);
        m.bbox.values = b.box;
        kit::writeRawAndSidecar(raw, m, kit::patternBytes(12));
        r = gridtest::runGridload(raw, hdf);
        EXPECT_EQ(r.status, 0) << b.label << ": " << r.out;
    }

    // Corners of a projected grid are metres and pass unchecked.
    Metadata utm = kit::sampleMeta("far", 4, 3, 1, 0, numtype::UINT8);
    utm.projCode = gctp::UTM;
    utm.zoneCode = 60;
    utm.bbox.values = BBox{-1e10, 1e10, 1e10, -1e10};
    kit::writeRawAndSidecar(raw, utm, kit::patternBytes(12));
    r = gridtest::runGridload(raw, hdf);
    EXPECT_EQ(r.status, 0) << r.out;

    // The checksum of the pair, in either case.
    for (bool upper : {false, true}) {
        kit::writeRawAndSidecar(raw, utm, kit::patternBytes(12));
        const std::string lines = readFile(raw + ".met");
        std::string line = kit::checksumLine(lines, kit::patternBytes(12));
        if (upper)
            std::transform(line.begin() + 5, line.end(), line.begin() + 5, ::toupper);
        writeFile(raw + ".met", lines + line + "\n");
        r = gridtest::runGridload(raw, hdf);
        EXPECT_EQ(r.status, 0) << line << ": " << r.out;
    }

    // Both ends of GCTP's tables of projections and spheroids (-1: axes in the parameters).
    const struct { int projCode, sphereCode; } codes[] = {{31, 19}, {97, -1}, {99, 0}};
    for (const auto& c : codes) {
        Metadata m = utm;
        m.projCode = c.projCode, m.sphereCode = c.sphereCode;
        m.projParam[0] = 6378137, m.projParam[1] = 6356752.314245;
        kit::writeRawAndSidecar(raw, m, kit::patternBytes(12));
        r = gridtest::runGridload(raw, hdf);
        EXPECT_EQ(r.status, 0) << "projCode " << c.projCode << ", sphereCode " << c.sphereCode << ": " << r.out;
    }

    // The largest raster passes the size check; the missing raw file then stops the run.
    ::remove(hdf.c_str());
    ::remove(raw.c_str());
    ASSERT_TRUE(kit::sampleMeta("huge", MAX_RASTER_BYTES, 1, 1, 0, numtype::UINT8).write(raw + ".met"));
    r = gridtest::runGridload(raw, hdf);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "buffer size : 2146435072\nFailed to open binary file \"" + raw + "\".\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw.met"}));
}

// The slab buffer is gridload's one allocation that grows with the raster. Where that
// allocation fails depends on how much the program has mapped before it, so the address
// space limit is raised step by step, from one the program cannot even start under, until
// the buffer is allocated.
TEST(GridloadCli, BufferAllocationFailureIsReported)
{
    ScopedTempDir dir;
    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
    ASSERT_TRUE(kit::sampleMeta("huge", MAX_RASTER_BYTES, 1, 1, 0, numtype::UINT8).write(raw + ".met"));
    writeFile(hdf, EARLIER);
    const std::string sized = "buffer size : 2146435072\n";
    // The slab buffer of a row of 2146435072 bytes is SLAB_BYTES, allocated in whole huge
    // pages of 2 MiB.
    static_assert(SLAB_BYTES <= (2 << 20), "the slab buffer takes more than one huge page");
    const std::string refused = sized + "Failed to allocate buffer of 2097152 bytes.\n";
    const std::string allocated = sized + "Failed to open binary file \"" + raw + "\".\n";
    std::vector<std::string> limits;
#ifdef PROGRAMS_SANITIZED
    // The sanitizers reserve far more address space than any limit would allow; their
    // allocator is told instead to refuse blocks above 1 MiB by returning null.
    limits.push_back("ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1:"
                     "max_allocation_size_mb=1\" ");
#else
    for (int kib = 1024; kib <= 256 * 1024; kib += 128)
        limits.push_back("ulimit -v " + std::to_string(kib) + "; ");
#endif
    bool reported = false;
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit);
        auto r = runProgram("/bin/sh",
                            {"sh", "-c", limit + "exec \"$0\" \"$@\"", GRIDLOAD_PATH, raw, hdf});
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw.met", "out.hdf"}));
        EXPECT_EQ(readFile(hdf), EARLIER);
        if (r.out == refused) {
            EXPECT_EQ(r.status, 255) << r.err;
            reported = true;
        }
        if (r.out == allocated)
            break;
    }
    EXPECT_TRUE(reported) << "no limit let gridload start but refused its buffer";
}

namespace {

// Runs gridload under a file size limit of `kib` KiB; with `ignoreXfsz` writes beyond it
// fail with EFBIG, otherwise the process is killed by SIGXFSZ.
kit::RunResult runLimited(long kib, bool ignoreXfsz, const std::string& raw,
                                  const std::string& hdf)
{
    std::string script = "ulimit -f " + std::to_string(kib) + "; exec \"$0\" \"$@\"";
    if (ignoreXfsz)
        script = "trap '' XFSZ; " + script;
#ifdef PROGRAMS_SANITIZED
    // A library fault that ASan catches must still end in SIGABRT, not in ASan's _exit.
    script = "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}abort_on_error=1\"; " + script;
#endif
    return runProgram("/bin/bash", {"bash", "-c", script, GRIDLOAD_PATH, raw, hdf});
}

} // namespace

// A file size limit cuts the output short: inside the field, or inside the structures the
// library writes while closing, where it does not report the failure itself (and, within
// its last buffer, aborts). The target is replaced only by the complete file.
TEST(GridloadCli, OutputCutShortNeverReplacesTheTarget)
{
    ScopedTempDir dir;
    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
    const std::vector<std::string> files = {"in.raw", "in.raw.met", "out.hdf"};
    kit::writeRawAndSidecar(raw, kit::sampleMeta("cut", 512, 256, 2, 2, numtype::UINT8),
                           kit::patternBytes(256 * 1024, 9));
    auto full = gridtest::runGridload(raw, hdf);
    ASSERT_EQ(full.status, 0) << full.out;
    const std::string fullFile = readFile(hdf);
    const long fullSize = static_cast<long>(fullFile.size());
    const std::string bufferLine = "buffer size : 262144\n";
    const std::string writeFailed = bufferLine + "Failed to Writing data field cut\n";
    const std::string closeFailed = bufferLine + "Failed to close HDF file \"" + hdf + "\".\n";

    writeFile(hdf, EARLIER);
    auto r = runLimited(64, true, raw, hdf);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, writeFailed);
    EXPECT_EQ(dir.entries(), files);
    EXPECT_EQ(readFile(hdf), EARLIER);

    r = runLimited(64, false, raw, hdf);
    EXPECT_EQ(r.status, -1) << "not killed by SIGXFSZ";
    EXPECT_EQ(r.out, bufferLine);
    EXPECT_EQ(dir.entries(), files);
    EXPECT_EQ(readFile(hdf), EARLIER);

    // Every limit across the tail written while closing, up to the first that fits.
    bool sawCloseFailure = false;
    for (long kib = (fullSize - 40000) / 1024; kib <= (fullSize + 1023) / 1024; ++kib) {
        SCOPED_TRACE("limit " + std::to_string(kib) + " KiB, complete file " +
                     std::to_string(fullSize) + " bytes");
        writeFile(hdf, EARLIER);
        r = runLimited(kib, true, raw, hdf);
        EXPECT_EQ(dir.entries(), files) << "temporary left behind";
        if (kib * 1024 >= fullSize) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(readFile(hdf) == fullFile);
            EXPECT_EQ(HDFEOSUtils::GetFileType(hdf), "HDF-EOS");
            continue;
        }
        EXPECT_EQ(readFile(hdf), EARLIER);
        if (r.status == 255) {
            EXPECT_TRUE(r.out == writeFailed || r.out == closeFailed) << r.out;
            sawCloseFailure = sawCloseFailure || r.out == closeFailed;
        } else {
            // Aborted inside HDF4's own close.
            EXPECT_EQ(r.status, -1) << r.out;
            EXPECT_EQ(r.out, bufferLine);
        }
    }
    EXPECT_TRUE(sawCloseFailure);
}

// A file size limit in the middle of a field of several slabs, where the slabs after the first
// are written past the library: the write fails there (or the run is killed by SIGXFSZ), and
// neither a temporary nor a changed target remains.
TEST(GridloadCli, OutputCutShortPastTheLibraryNeverReplacesTheTarget)
{
    ScopedTempDir dir;
    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
    const std::vector<std::string> files = {"in.raw", "in.raw.met", "out.hdf"};
    // 6 MiB in six slabs of SLAB_BYTES; the limit lies in the fourth.
    static_assert(SLAB_BYTES == 1 << 20, "the limit no longer lies within the fourth slab");
    kit::writeRawAndSidecar(raw, kit::sampleMeta("cut", 1024, 1024, 3, 0, numtype::INT16),
                            kit::patternBytes(6 << 20, 4));
    for (const bool ignoreXfsz : {true, false}) {
        SCOPED_TRACE(ignoreXfsz ? "SIGXFSZ ignored" : "SIGXFSZ by default");
        writeFile(hdf, EARLIER);
        const auto r = runLimited(3584, ignoreXfsz, raw, hdf);
        if (ignoreXfsz) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "buffer size : 6291456\nFailed to Writing data field cut\n");
            // The sanitizer build may add the leak checker's report of HDF4's failed close.
            EXPECT_EQ(r.err.rfind("gridload: " + hdf + ": refused [9 write]: File too large\n", 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.status, -1) << "not killed by SIGXFSZ: " << r.out;
        }
        EXPECT_EQ(dir.entries(), files);
        EXPECT_EQ(readFile(hdf), EARLIER);
    }
}

TEST(GridloadCli, EveryRefusalPrintsOneReasonAndKeepsTheEarlierOutput)
{
    for (const auto& c : failureCases()) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        Scene s;
        c.arrange(s);
        const std::string raw = dir.file("in.raw");
        const std::string hdf = dir.file(s.hdfName);

        // Cases with a 4 x 3 grid get a raw file of the right size, others a token one.
        const bool small = s.meta.width == 4 && s.meta.height == 3 && s.meta.band >= 1 &&
                           s.meta.band <= 4 && s.meta.byteSize() > 0;
        const size_t n = static_cast<size_t>(s.rawBytes >= 0 ? s.rawBytes
                                             : small      ? 12L * s.meta.band * s.meta.byteSize()
                                                          : 12);
        if (s.sidecar) {
            ASSERT_TRUE(s.meta.write(raw + ".met"));
            if (!s.dropLine.empty()) {
                writeFile(raw + ".met", withoutLine(readFile(raw + ".met"), s.dropLine));
            }
            if (s.checksumSeed) {
                const std::string lines = readFile(raw + ".met");
                writeFile(raw + ".met", lines + kit::checksumLine(lines, kit::patternBytes(n, s.checksumSeed)) + "\n");
            }
            if (s.edit)
                writeFile(raw + ".met", s.edit(readFile(raw + ".met")));
        }
        if (s.raw)
            writeFile(raw, kit::patternBytes(n));
        const bool regularTarget = s.hdfName == "out.hdf";
        if (regularTarget)
            writeFile(hdf, EARLIER);
        if (s.hdfIsDirectory) {
            ASSERT_EQ(::mkdir(hdf.c_str(), 0755), 0);
        }
        const auto before = dir.entries();

        auto r = gridtest::runGridload(raw, hdf);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, replaceAll(replaceAll(c.expected, "{raw}", raw), "{hdf}", hdf));
        // One line on standard error, naming the file concerned.
        const bool named = r.err.rfind("gridload: " + raw + ": ", 0) == 0 ||
                           r.err.rfind("gridload: " + raw + ".met: ", 0) == 0 ||
                           r.err.rfind("gridload: " + hdf + ": ", 0) == 0;
        EXPECT_TRUE(named && r.err.find('\n') == r.err.size() - 1) << r.err;
        EXPECT_EQ(dir.entries(), before) << "a file was left behind or removed";
        if (regularTarget) {
            EXPECT_EQ(readFile(hdf), EARLIER);
        }
    }
}

// The reason on standard error, for a batch's log: the file concerned and why, in the form
// rastdump uses, beside the message on standard output.
TEST(GridloadCli, ReasonsOnStandardError)
{
    const struct {
        const char* label;
        std::function<void(const ScopedTempDir&)> arrange;
        std::string err;   // {dir} stands for the directory of the files
    } cases[] = {
        {"sidecar missing", [](const ScopedTempDir&) {}, "gridload: {dir}/in.raw.met: refused [1 sidecar]: No such file or directory\n"},
        {"sidecar without a grid name",
         [](const ScopedTempDir& d) { writeFile(d.file("in.raw.met"), "width=4\n"); },
         "gridload: {dir}/in.raw.met: refused [1 sidecar]: no gridName line with a name\n"},
        {"invalid sidecar",
         [](const ScopedTempDir& d) {
             Metadata m = kit::sampleMeta("a,b", 4, 3, 1, 0, numtype::UINT8);
             ASSERT_TRUE(m.write(d.file("in.raw.met")));
         },
         "gridload: {dir}/in.raw.met: refused [2 metadata]: Invalid metadata: gridName contains ','\n"},
        {"64-bit integers, with the way out",
         [](const ScopedTempDir& d) {
             ASSERT_TRUE(kit::sampleMeta("g", 4, 3, 1, 0, numtype::INT64).write(d.file("in.raw.met")));
         },
         "gridload: {dir}/in.raw.met: refused [2 metadata]: Invalid metadata: dataType 26 is a 64-bit integer type, which HDF-EOS2 "
         "fields cannot hold; convert the GeoTIFF first: gdal_translate -ot Float64 in.tif out.tif\n"},
        {"output directory missing",
         [](const ScopedTempDir& d) {
             kit::writeRawAndSidecar(d.file("in.raw"), kit::sampleMeta("g", 4, 3, 1, 0, numtype::UINT8),
                                     kit::patternBytes(12));
             ::rmdir(d.file("out").c_str());
         },
         "gridload: {dir}/out/out.hdf: refused [5 output]: No such file or directory\n"},
        {"raw file missing",
         [](const ScopedTempDir& d) {
             ASSERT_TRUE(kit::sampleMeta("g", 4, 3, 1, 0, numtype::UINT8).write(d.file("in.raw.met")));
         },
         "gridload: {dir}/in.raw: refused [4 raw]: No such file or directory\n"},
        {"raw file short",
         [](const ScopedTempDir& d) {
             kit::writeRawAndSidecar(d.file("in.raw"), kit::sampleMeta("g", 4, 3, 1, 0, numtype::UINT8),
                                     kit::patternBytes(5));
         },
         "gridload: {dir}/in.raw: refused [3 mismatch]: holds 5 bytes, fewer than the 12 bytes of the raster the sidecar describes\n"},
        {"origin code HDF-EOS2 refuses",
         [](const ScopedTempDir& d) {
             Metadata m = kit::sampleMeta("g", 4, 3, 1, 0, numtype::UINT8);
             m.originCode = 4;
             kit::writeRawAndSidecar(d.file("in.raw"), m, kit::patternBytes(12));
         },
         "gridload: {dir}/out/out.hdf: refused [8 definition]: HDF-EOS2 refused origin code 4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        c.arrange(dir);
        auto r = runProgram(GRIDLOAD_PATH, {"gridload", dir.file("in.raw"), dir.file("out/out.hdf")});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, replaceAll(c.err, "{dir}", dir.path()));
    }
}

// An output name that holds a FIFO or a device: HDF4 cannot write there, and its error path
// removed the node. It is refused before anything is written, and stays. The nodes are made
// in the test's directory: a FIFO a reader waits on (as `cat f.hdf &` would), and a device
// node of the kind of /dev/full (root only).
TEST(GridloadCli, OutputThatIsNoRegularFileIsRefusedAndKept)
{
    const struct {
        const char* label;
        mode_t type;
        std::string reason;
    } cases[] = {
        {"FIFO with a reader", S_IFIFO, "is a FIFO, where HDF4 cannot write a file; it is left as it is"},
        {"device node", S_IFCHR, "is a character device, where HDF4 cannot write a file; it is left as it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
        kit::writeRawAndSidecar(raw, kit::sampleMeta("grid", 4, 3, 1, 0, numtype::UINT8), kit::patternBytes(12));
        if (c.type == S_IFCHR && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.label << ": making a device node needs root\n";
            continue;
        }
        ASSERT_EQ(::mknod(hdf.c_str(), c.type | 0666, c.type == S_IFCHR ? makedev(1, 7) : 0), 0)
            << std::strerror(errno);
        std::unique_ptr<kit::BackgroundProgram> reader;
        if (c.type == S_IFIFO)
            reader = std::make_unique<kit::BackgroundProgram>("/bin/cat", std::vector<std::string>{"cat", hdf});

        auto r = gridtest::runGridload(raw, hdf);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Failed to create HDF file \"" + hdf + "\".\n");
        EXPECT_EQ(r.err, "gridload: " + hdf + ": refused [5 output]: " + c.reason + "\n");
        struct stat st;
        ASSERT_EQ(::lstat(hdf.c_str(), &st), 0) << "the node was removed";
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met", "out.hdf"}));
    }
}

// An output that is one of the run's inputs, under its own name, the sidecar's, a link or a
// second name, would be replaced by the grid: refused before anything is written, the inputs
// byte for byte as they were.
TEST(GridloadCli, OutputThatIsAnInputIsRefusedAndKept)
{
    const struct {
        const char* label;
        const char* hdf;        ///< the output name given
        const char* symlinkTo;  ///< the output made a symbolic link to this, or none
        const char* linkOf;     ///< the output made a second name of this, or none
        const char* input;      ///< the input it is, as the reason names it
        const char* what;
    } cases[] = {
        {"the raw name", "in.raw", nullptr, nullptr, "in.raw", "the raw file"},
        {"the sidecar's name", "in.raw.met", nullptr, nullptr, "in.raw.met", "the sidecar"},
        {"a link to the raw file", "out.hdf", "in.raw", nullptr, "in.raw", "the raw file"},
        {"a second name of the sidecar", "out.hdf", nullptr, "in.raw.met", "in.raw.met", "the sidecar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const std::string raw = dir.file("in.raw"), hdf = dir.file(c.hdf);
        kit::writeRawAndSidecar(raw, kit::sampleMeta("grid", 4, 3, 1, 0, numtype::UINT8), kit::patternBytes(12));
        const std::string rawBytes = readFile(raw), sidecar = readFile(raw + ".met");
        if (c.symlinkTo) {
            ASSERT_EQ(::symlink(c.symlinkTo, hdf.c_str()), 0);
        }
        if (c.linkOf) {
            ASSERT_EQ(::link(dir.file(c.linkOf).c_str(), hdf.c_str()), 0);
        }
        const auto before = dir.entries();
        auto r = gridtest::runGridload(raw, hdf);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Failed to create HDF file \"" + hdf + "\".\n");
        EXPECT_EQ(r.err, "gridload: " + hdf + ": refused [5 output]: is " + c.what + " \"" + dir.file(c.input) +
                             "\" of this run, which it would replace; it is left as it is\n");
        EXPECT_EQ(readFile(raw), rawBytes);
        EXPECT_EQ(readFile(raw + ".met"), sidecar);
        EXPECT_EQ(dir.entries(), before);
    }
}

// The reason goes out in one write, so that the lines of runs sharing a log never interleave.
TEST(GridloadCli, EachLineOnStandardErrorIsOneWrite)
{
    if (kit::findOnPath("strace").empty())
        GTEST_SKIP() << "strace is not installed";
    ScopedTempDir dir;
    const auto writes = kit::stderrWrites(GRIDLOAD_PATH, {"gridload", dir.file("none.raw"), dir.file("out.hdf")},
                                          dir.path());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "gridload: " + dir.file("none.raw") + ".met: refused [1 sidecar]: No such file or directory\\n");
}

// The kinds of refusal are listed once, in messages.h; the manual page lists each with its code,
// its short name and what it refuses, and no other. Each name is one word, of one code, for a
// batch's log to be sorted by.
TEST(GridloadDocs, RefusalKindsAreDocumentedAsListed)
{
    const std::string page = readFile(std::string(MAN_DIR) + "/gridload.1");
    const size_t list = page.find("The kinds of refusal:");
    ASSERT_NE(list, std::string::npos);
    const std::string body = page.substr(list, page.find("\n.PP\n", list) - list);
    std::map<int, std::pair<std::string, std::string>> manual;
    static const std::regex entry(R"re(\n\.TP\n\.B "(\d+) ([^"]*)"\n([^\n]*))re");
    auto plain = [](const std::string& groff) { return std::regex_replace(groff, std::regex(R"(\\-)"), "-"); };
    for (std::sregex_iterator m(body.begin(), body.end(), entry), end; m != end; ++m)
        manual.emplace(std::stoi((*m)[1]), std::make_pair(plain((*m)[2]), plain((*m)[3])));
    std::set<std::string> names;
    static const std::regex oneWord("[a-z][a-z-]*");
    for (const RefusalKind& k : refusalKinds()) {
        SCOPED_TRACE(k.shortName);
        EXPECT_TRUE(names.insert(k.shortName).second) << "the name repeats";
        EXPECT_TRUE(std::regex_match(std::string(k.shortName), oneWord));
        ASSERT_EQ(manual.count(k.code), 1u) << "no entry for code " << k.code << " in the manual page";
        EXPECT_EQ(manual.at(k.code).first, k.shortName);
        EXPECT_EQ(manual.at(k.code).second, k.refused);
    }
    EXPECT_EQ(manual.size(), refusalKinds().size());
}
