/*
 * Holds the static helpers of HDFEOSUtils. The degree and radian conversions delegate or divide
 * directly. GetFileType checks a file's first four bytes, then asks the HDF SD interface whether
 * an HDF file carries the StructMetadata.0 attribute. MinMaxGet, max and min compare doubles.
 * datacast reads one value of an HDF number type at any alignment.
 */
#include "utils_hdf.h"

#include "grid_codes.h"
#include "grid_corners.h"
#include "utils_common.h"

#include <mfhdf.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

const double PI = 3.141592653589793;

const unsigned char HDF4_SIGNATURE[4] = {0x0E, 0x03, 0x13, 0x01};
const unsigned char NETCDF_SIGNATURE[4] = {'C', 'D', 'F', 0x01};

struct FileCloser {
    // Closes the probe's file on every return path of GetFileType.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

template <typename T>
double readAs(const void* data)
{
    T v;
    // memcpy rather than a cast, so that data need not be aligned for T.
    std::memcpy(&v, data, sizeof v);
    return static_cast<double>(v);
}

} // namespace

double HDFEOSUtils::PackDegree(double x)
{
    return packDegrees(x);
}

double HDFEOSUtils::UnpackDegree(double x)
{
    return unpackDegrees(x);
}

double HDFEOSUtils::DEG2RAD(double x)
{
    return x / 180.0 * PI;
}

double HDFEOSUtils::RAD2DEG(double x)
{
    return x / PI * 180.0;
}

std::string HDFEOSUtils::GetFileType(std::string path)
{
    // A longer path would reach fopen and SDstart cut short, naming another file.
    if (path.size() > static_cast<size_t>(MAX_LINE_LEN - 1))
        return "unknown because of failure in opening";
    S2C name(path);
    FilePtr file(std::fopen(name.c_str(), "r"));
    if (!file)
        return "unknown because of failure in opening";

    unsigned char head[4] = {0, 0, 0, 0};
    // Only a read of zero bytes counts as a failure. A shorter file leaves the remaining bytes
    // zero and then usually matches no signature.
    if (std::fread(head, 1, sizeof head, file.get()) == 0)
        return "unknown because of failure in reading";

    if (std::memcmp(head, HDF4_SIGNATURE, sizeof head) == 0) {
        // The stdio handle is closed before SDstart opens the same path through the HDF library.
        file.reset();
        const int32 sd = SDstart(name.c_str(), DFACC_READ);
        if (sd == -1)
            return "unknown because of failure in HDF opening method";
        // Only the presence of StructMetadata.0 among the file attributes separates HDF-EOS from
        // plain HDF.
        const bool eos = SDfindattr(sd, "StructMetadata.0") != -1;
        SDend(sd);
        return eos ? "HDF-EOS" : "HDF";
    }
    if (std::memcmp(head, NETCDF_SIGNATURE, sizeof head) == 0)
        return "netCDF";
    return "unknown";
}

void HDFEOSUtils::MinMaxGet(const double* values, std::int32_t count, double& minimum,
                            double& maximum)
{
    minimum = values[0];
    maximum = values[0];
    // Starting at 0 compares values[0] with itself, which changes nothing. NaN fails both
    // comparisons and so never replaces a bound.
    for (std::int32_t i = 0; i < count; ++i) {
        if (minimum > values[i])
            minimum = values[i];
        if (values[i] > maximum)
            maximum = values[i];
    }
}

double HDFEOSUtils::max(double a, double b)
{
    return a > b ? a : b;
}

double HDFEOSUtils::min(double a, double b)
{
    return b > a ? a : b;
}

double HDFEOSUtils::datacast(std::int32_t type, const void* data)
{
    switch (type) {
    case DFNT_UCHAR8:
    case DFNT_UINT8:
        return readAs<std::uint8_t>(data);
    case DFNT_CHAR8:
    case DFNT_INT8:
        return readAs<std::int8_t>(data);
    case DFNT_FLOAT32:
        return readAs<float>(data);
    case DFNT_FLOAT64:
        return readAs<double>(data);
    case DFNT_INT16:
        return readAs<std::int16_t>(data);
    case DFNT_UINT16:
        return readAs<std::uint16_t>(data);
    case DFNT_INT32:
        return readAs<std::int32_t>(data);
    case DFNT_UINT32:
        return readAs<std::uint32_t>(data);
    default:
        // Reached for any type not listed, including the character types beyond CHAR8 and UCHAR8
        // and all 64-bit integers.
        return -1.0;
    }
}
