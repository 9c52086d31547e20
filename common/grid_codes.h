#pragma once

// The codes the two programs hand each other through the sidecar, by name. rastdump does not
// see the HDF headers; gridload checks these values against them where it includes them.

/// HDF4 number types (mfhdf.h's DFNT_*), as carried in Metadata::dataType.
namespace numtype {
constexpr int UCHAR8 = 3;
constexpr int CHAR8 = 4;
constexpr int FLOAT32 = 5;
constexpr int FLOAT64 = 6;
constexpr int FLOAT128 = 7;
constexpr int INT8 = 20;
constexpr int UINT8 = 21;
constexpr int INT16 = 22;
constexpr int UINT16 = 23;
constexpr int INT32 = 24;
constexpr int UINT32 = 25;
constexpr int INT64 = 26;
constexpr int UINT64 = 27;
constexpr int INT128 = 28;
constexpr int UINT128 = 30;
constexpr int CHAR16 = 42;
constexpr int UCHAR16 = 43;
/// Flags HDF4 adds to a type for its samples stored in the writing machine's format
/// (DFNT_NATIVE) or little-endian (DFNT_LITEND): DFNT_NFLOAT32 is NATIVE | FLOAT32.
constexpr int NATIVE = 0x1000;
constexpr int LITEND = 0x4000;
} // namespace numtype

/// GCTP projection and spheroid codes, as the HDF-EOS grid interface takes them.
namespace gctp {
constexpr int GEO = 0;
constexpr int UTM = 1;
constexpr int ALBERS = 3;
constexpr int LAMCC = 4;
constexpr int MERCAT = 5;
constexpr int PS = 6;
constexpr int POLYC = 7;
constexpr int EQUIDC = 8;
constexpr int TM = 9;
constexpr int STEREO = 10;
constexpr int LAMAZ = 11;
constexpr int AZMEQD = 12;
constexpr int SNSOID = 16;
constexpr int EQRECT = 17;
constexpr int HOM = 20;
constexpr int ROBIN = 21;
constexpr int MOLL = 25;
constexpr int SPHERE_CLARKE_1866 = 0;
constexpr int SPHERE_GRS_1980 = 8;
constexpr int SPHERE_WGS_84 = 12;
/// The spheroid given by its semi-axes in projParam[0] and [1] (a sphere when [1] is 0).
constexpr int SPHERE_FROM_PARAMS = -1;
/// The last spheroid of the table HDF-EOS2 documents for its grids.
constexpr int LAST_SPHERE = 19;

/// True for a projection code of GCTP's table: 0 to 31, and 97, 98 and 99.
constexpr bool isProjection(int code)
{
    return (code >= 0 && code <= 31) || (code >= 97 && code <= 99);
}
} // namespace gctp

/// Corners of a geographic grid travel as packed degrees built from degrees x 1000000 in a
/// 32-bit integer: 2147 degrees 59 minutes is the last angle that fits.
constexpr double PACKED_DEGREE_LIMIT = 2148.0;
