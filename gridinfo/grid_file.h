#pragma once

#include <string>

/// What an HDF-EOS2 grid file says about one of its grids, as HDF-EOS2 reads it back.
struct StoredGrid {
    std::string path;     ///< the file, as named
    std::string grid;     ///< the grid's name
    std::string field;    ///< its one data field
    int width = 0, height = 0;
    int bands = 1;        ///< the size of the field's third dimension, 1 for a field of two
    std::string dimList;  ///< the field's dimensions, as "YDim,XDim,Band"
    int dataType = 0;     ///< HDF number type of the field
    bool hasFill = false;
    double fill = 0;
    int projCode = 0, zoneCode = 0, sphereCode = 0;
    double params[13] = {};   ///< GCTP parameters as stored (angles in packed DMS)
    double upLeft[2] = {}, lowRight[2] = {};   ///< corners as stored (packed DMS when geographic)
    int originCode = 0, pixRegCode = 0;
    bool hasCorners = false;  ///< the grid has a corners attribute
    std::string corners;
    bool hasCrs = false;      ///< the grid has a crs attribute
    std::string crs;
    /// Where the field's samples lie in the file, big-endian in the field's dimension order,
    /// when they lie there as one run (uncompressed, untiled, as gridload writes them); -1
    /// otherwise.
    long long fieldOffset = -1;
    /// How the field is stored: "one run", or its tiles and compression.
    std::string storage = "one run";
    bool tiled = false;       ///< in tiles, or compressed: GDAL's HDF4 reader reads it
};

/// Reads the grid `gridName` of the HDF-EOS2 file `path` (its only grid when `gridName` is
/// empty) into `out`; the reason it cannot, or "" on success.
std::string readStoredGrid(const std::string& path, const std::string& gridName, StoredGrid& out);
