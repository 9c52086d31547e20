#pragma once

#include <vector>

/// rastdump()'s result codes, each with what it refuses as the manual page and the README
/// describe it: the one list that the enum, the table and the documentation checks come from.
/// Every code but RD_OK ends the program with exit status -1.
#define RASTDUMP_RESULT_CODES(X)                                                                   \
    X(RD_OK, 0, "nothing: the conversion succeeded")                                              \
    X(RD_OPEN_FAILED, 1, "an input that cannot be opened, or is no TIFF")                         \
    X(RD_BAD_SIGNED_DEPTH, 2, "signed samples of other than 8, 16, 32 or 64 bits")                \
    X(RD_BAD_FLOAT_DEPTH, 3, "floating-point samples of other than 16, 24, 32 or 64 bits")        \
    X(RD_NO_DEFINITION, 5, "no georeferencing: GeoTIFF keys missing or unreadable")               \
    X(RD_BAD_DATUM, 6, "a datum other than WGS 84 and those within metres of it")       \
    X(RD_TRANSFORM_FAILED, 7, "pixel positions that cannot be computed from the georeferencing")  \
    X(RD_BAD_UNSIGNED_DEPTH, 8, "unsigned samples of more than 32 bits other than 64")               \
    X(RD_BAD_LAYOUT, 9, "samples that are not a dense array")                                     \
    X(RD_BAD_SIZE, 10, "no usable width or height")                                               \
    X(RD_BAD_PROJECTION, 11, "a projection that a grid cannot hold exactly")                           \
    X(RD_READ_FAILED, 12, "damaged pixel data")                                                   \
    X(RD_WRITE_FAILED, 13, "an output that cannot be written")                                    \
    X(RD_NO_MEMORY, 14, "a buffer that cannot be allocated")                                      \
    X(RD_ROTATED, 15, "rotated or sheared georeferencing, which no grid can hold")                \
    X(RD_COMPLEX_SAMPLES, 16, "complex samples")                                                  \
    X(RD_BAD_MODEL, 17, "a model type neither geographic nor projected")                          \
    X(RD_DEGENERATE, 18, "no extent in one direction: one row or column without --outer-corners, or pixels of no size") \
    X(RD_BAD_NAME, 19, "a file name that gives a grid name HDF-EOS cannot hold")                  \
    X(RD_BAD_UNIT, 20, "units: lengths other than metres and feet, angles that cannot be taken as degrees")      \
    X(RD_AMBIGUOUS_SCALE, 21, "a negative ScaleY in the pixel scale, which readers take either way") \
    X(RD_CONFLICTING_GEOREF, 22, "georeferencing tags that place the raster in two places")       \
    X(RD_COLOUR, 23, "colour stored as YCbCr without JPEG compression, which readers deliver as RGB") \
    X(RD_OFF_THE_EARTH, 24, "degrees beyond the earth: latitudes past 90, longitudes past 360")        \
    X(RD_TOO_FINE, 25, "pixels too small for the six decimals a grid stores its corners with")      \
    X(RD_SIDE_FILE, 26, "georeferencing or nodata in a file beside the GeoTIFF that GDAL reads and rastdump cannot take")

enum RastdumpResult {
#define RASTDUMP_RESULT_ENUM(name, code, refused) name = code,
    RASTDUMP_RESULT_CODES(RASTDUMP_RESULT_ENUM)
#undef RASTDUMP_RESULT_ENUM
};

/// One result code as the documentation lists it.
struct ResultCode {
    int code;
    const char* name;
    const char* refused;   ///< what it refuses
};

/// Every result code, in the order of the list above.
const std::vector<ResultCode>& resultCodes();
