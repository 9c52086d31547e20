#pragma once

#include <string>

/// Number of GCTP projection parameters.
const int NPROJPARAM = 16;

/// Corner coordinates: x of the left and right edge, y of the upper and lower edge.
typedef struct _bbox_ {
    double left;
    double up;
    double right;
    double bottom;
} BBox;

/// The box also seen as two points: array[0] upper-left, array[1] lower-right.
typedef union {
    double array[2][2];
    BBox values;
} UBBox;

/// Description of one grid, handed from one program to the other as a `.met` sidecar.
class Metadata {
public:
    Metadata();
    /// Reads filename + ".met"; leaves a default record (empty gridName) when it cannot.
    explicit Metadata(std::string filename);

    /// Writes RemoveFileExt(filename) + ".met"; false when it could not be written completely.
    bool write(std::string filename);
    /// Bytes per sample of dataType, -1 for a code that is no known HDF number type.
    int byteSize() const;

    int width;
    int height;
    int band;
    int dimOrder;
    int dataType;
    int projCode;
    int zoneCode;
    int sphereCode;
    int originCode;
    int pixRegCode;
    double projParam[NPROJPARAM];
    UBBox bbox;
    std::string gridName;
    /// The value that marks samples without data (the GeoTIFF's nodata), when there is one;
    /// written as an optional line after the 31 others.
    bool hasFillValue;
    double fillValue;
};

/// A real as printf's %g writes it in the classic locale (six significant digits) where that
/// reads back as the same double, otherwise with the fewest more digits that do (at most 17);
/// "nan" for any NaN.
std::string formatReal(double v);

/// True when a sample of HDF number type `dataType` can hold `v` exactly (NaN and infinities
/// only in floating point).
bool fitsNumberType(double v, int dataType);

/// Longest grid name HDF-EOS2 takes (it overruns its own buffers on much longer ones).
const size_t MAX_GRID_NAME = 64;

/// Why `name` cannot name a grid and its field through the sidecar into an HDF-EOS file
/// ("is empty", "is longer than 64 characters", "contains ','"), or "" when it can.
std::string gridNameProblem(const std::string& name);
