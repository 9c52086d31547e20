#pragma once

#include "grid_file.h"
#include "grid_reading.h"

#include <string>
#include <vector>

/// How a grid's samples reach GDAL and MapServer.
struct SampleType {
    int hdf;                ///< HDF number type
    const char* name;       ///< "16-bit unsigned"
    int bytes;              ///< of one sample
    const char* gdal;       ///< the GDAL type of the VRT's bands
    const char* imageMode;  ///< the MapServer IMAGEMODE that serves it (BYTE, INT16 or FLOAT32)
    const char* loss;       ///< what FLOAT32 loses of it, or null where it is served exactly
};

/// The type of HDF number type `hdf`, null for one no grid field holds.
const SampleType* sampleTypeOf(int hdf);

/// The grid described, one "Name: value" line each (and WKT's lines after "WKT:" when given).
std::string descriptionText(const StoredGrid& g, const GridReading& r, const std::string& wkt = "");

/// GDAL's name of the grid's field in the file at the absolute path `gridPath`.
std::string subdatasetName(const std::string& gridPath, const StoredGrid& g);

/// A GDAL VRT of the grid at the absolute path `gridPath`, to be written into the directory
/// `vrtDir` (absolute): its geotransform and coordinate system as the grid means them, its bands
/// the field's. Where the field lies in the file as one run, the bands read it there, naming
/// the file relative to the VRT when both lie in one directory; GDAL's HDF4 reader, which reads
/// the grid's projection angles as radians and complains of them, is then not involved. Signed
/// bytes, which only that reader can turn into signed values, and fields stored otherwise are
/// read through it.
std::string vrtText(const StoredGrid& g, const GridReading& r, const std::string& gridPath, const std::string& vrtDir);

/// One part of a set of grids: the grid file, where its VRT is, and its place in the raster.
struct SetPart {
    std::string vrtPath;   ///< absolute
    int firstRow = 0, firstCol = 0, rows = 0, cols = 0;
};

/// A GDAL VRT of a set of grids, one raster of `width` x `height` over the VRTs of its parts, with
/// the geotransform and coordinate system of `r` (the first part's reading) and the samples of
/// `g` (the first part's grid).
std::string mosaicVrtText(const StoredGrid& g, const GridReading& r, int width, int height,
                          const std::vector<SetPart>& parts);

/// Where MapServer's WCS serves a coverage: its CRS by EPSG code (the grid's own, or 4326 for
/// a grid whose CRS has none, warped on each request) and the coverage's extent (west, south,
/// east, north) and size in it.
struct Coverage {
    int epsg = 0;
    double extent[4] = {};
    int width = 0, height = 0;
};

/// The coverage of a grid served in its own CRS, which has an EPSG code.
Coverage nativeCoverage(const StoredGrid& g, const GridReading& r);

/// The coverage of a grid whose CRS has no EPSG code, over `lonLat` (west, south, east, north):
/// as many square pixels as the grid has, or as few more as cover it.
Coverage lonLatCoverage(const StoredGrid& g, const double lonLat[4]);

/// A MapServer OUTPUTFORMAT that serves the grid's samples and a LAYER reading the VRT at the
/// absolute path `vrtPath`, ready to paste into a mapfile.
std::string layerText(const StoredGrid& g, const GridReading& r, const std::string& vrtPath, const Coverage& c);
