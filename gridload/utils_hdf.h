#pragma once

#include <cstdint>
#include <string>

/// Static helpers of gridload: packed-degree and radian conversions, a probe of
/// scientific data files, and small numeric routines.
class HDFEOSUtils {
public:
    /// Decimal degrees to packed degrees (DDDMMMSSS.SS, sign on the whole value).
    /// Minutes are truncated, never rounded: 10.1 gives 10005060.
    /// NaN for NaN, for infinities and for magnitudes of 2148 degrees or more,
    /// where degrees x 1000000 no longer fits the 32-bit integer the form is built in.
    static double PackDegree(double x);
    /// Packed degrees to decimal degrees; minute and second fields are not range-checked.
    /// NaN for NaN, for infinities and for magnitudes of 2147483648 or more, whose
    /// integer part does not fit a 32-bit integer.
    static double UnpackDegree(double x);
    /// Degrees to radians, dividing by 180 first so that 180 gives pi exactly.
    static double DEG2RAD(double x);
    /// Radians to degrees, dividing by pi first so that pi gives 180 exactly.
    static double RAD2DEG(double x);

    /// Kind of file at `path`: "HDF-EOS", "HDF", "netCDF", "unknown", or one of the
    /// "unknown because of failure in ..." texts.
    static std::string GetFileType(std::string path);
    /// Smallest and largest of values[0..count-1]; NaN elements after the first are
    /// skipped. Reads values[0] even when count is 0 or less.
    static void MinMaxGet(const double* values, std::int32_t count, double& minimum,
                          double& maximum);
    /// a when a > b, else b (so b on a tie and whenever either is NaN).
    static double max(double a, double b);
    /// a when b > a, else b (so b on a tie and whenever either is NaN).
    static double min(double a, double b);
    /// One value of HDF number type `type` at `data`, in native byte order, as a double;
    /// -1.0 without reading anything for a type that a grid field cannot hold.
    static double datacast(std::int32_t type, const void* data);
};
