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
};

/// A real as printf's %g writes it in the classic locale (six significant digits).
std::string formatReal(double v);
