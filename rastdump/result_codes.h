#pragma once

#include <vector>

/// rastdump()'s result codes, each with its short name (which the line on standard error carries
/// beside the code, for a batch's log to be sorted by: keep both stable) and what it refuses as
/// the manual page and the README describe it: the one list that the enum, the table and the
/// documentation checks come from. Every code but RD_OK ends the program with exit status -1.
#define RASTDUMP_RESULT_CODES(X)                                                                                       \
    X(RD_OK, 0, "ok", "nothing: the conversion succeeded") \
    X(RD_OPEN_FAILED, 1, "open", "an input that cannot be opened, or is no TIFF") \
    X(RD_BAD_SIGNED_DEPTH, 2, "signed-depth", "signed samples of other than 8, 16, 32 or 64 bits") \
    X(RD_BAD_FLOAT_DEPTH, 3, "float-depth", "floating-point samples of other than 16, 24, 32 or 64 bits") \
    X(RD_NO_DEFINITION, 5, "no-georef", "no georeferencing: GeoTIFF keys missing or unreadable") \
    X(RD_BAD_DATUM, 6, "datum", "a datum other than WGS 84 and those within metres of it") \
    X(RD_TRANSFORM_FAILED, 7, "transform", "pixel positions that cannot be computed from the georeferencing") \
    X(RD_BAD_UNSIGNED_DEPTH, 8, "unsigned-depth", "unsigned samples of more than 32 bits other than 64") \
    X(RD_BAD_LAYOUT, 9, "layout", "samples that are not a dense array") \
    X(RD_BAD_SIZE, 10, "size", "no usable width or height") \
    X(RD_BAD_PROJECTION, 11, "projection", "a projection that a grid cannot hold exactly") \
    X(RD_READ_FAILED, 12, "read", "damaged pixel data") \
    X(RD_WRITE_FAILED, 13, "write", "an output that cannot be written") \
    X(RD_NO_MEMORY, 14, "memory", "a buffer that cannot be allocated") \
    X(RD_ROTATED, 15, "rotated", "rotated or sheared georeferencing, which no grid can hold") \
    X(RD_COMPLEX_SAMPLES, 16, "complex", "complex samples") \
    X(RD_BAD_MODEL, 17, "model", "a model type neither geographic nor projected") \
    X(RD_DEGENERATE, 18, "degenerate", "no extent in one direction: one row or column without --outer-corners, or pixels of no size") \
    X(RD_BAD_NAME, 19, "name", "a file name that gives a grid name HDF-EOS cannot hold") \
    X(RD_BAD_UNIT, 20, "unit", "units: lengths other than metres and feet, angles that cannot be taken as degrees") \
    X(RD_AMBIGUOUS_SCALE, 21, "scale", "a negative ScaleY in the pixel scale, which readers take either way") \
    X(RD_CONFLICTING_GEOREF, 22, "conflict", "georeferencing tags that place the raster in two places") \
    X(RD_COLOUR, 23, "colour", "colour stored as YCbCr without JPEG compression, which readers deliver as RGB") \
    X(RD_OFF_THE_EARTH, 24, "off-earth", "degrees beyond the earth: latitudes past 90, longitudes past 360") \
    X(RD_TOO_FINE, 25, "too-fine", "pixels too small for the six decimals a grid stores its corners with") \
    X(RD_SIDE_FILE, 26, "side-file", "georeferencing or nodata in a file beside the GeoTIFF that GDAL reads and rastdump cannot take")

enum RastdumpResult {
#define RASTDUMP_RESULT_ENUM(name, code, shortName, refused) name = code,
    RASTDUMP_RESULT_CODES(RASTDUMP_RESULT_ENUM)
#undef RASTDUMP_RESULT_ENUM
};

/// One result code as the documentation lists it.
struct ResultCode {
    int code;
    const char* name;
    const char* shortName;   ///< as the line on standard error names it: "refused [6 datum]"
    const char* refused;     ///< what it refuses
};

/// Every result code, in the order of the list above.
const std::vector<ResultCode>& resultCodes();

/// The short name of `code`; "" for a code not in the list.
const char* shortNameOf(int code);
