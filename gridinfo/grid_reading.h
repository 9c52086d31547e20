#pragma once

#include "grid_file.h"

#include <string>

/// How a stored grid is to be read: its corner convention, its coordinate system and the
/// georeferencing a GDAL reader must use, all from what the grid stores.
struct GridReading {
    std::string corners;          ///< CORNERS_FIRST_LAST or CORNERS_OUTER_EDGES
    std::string cornersSource;    ///< where the convention comes from
    double box[4] = {};           ///< left, up, right, bottom as stored, degrees decoded
    /// x = gt[0] + column gt[1], y = gt[3] + row gt[5] at pixel corners, as GDAL takes it.
    double geotransform[6] = {};
    double extent[4] = {};        ///< the raster's outer edges: west, south, east, north

    std::string projection;       ///< the GCTP projection by name
    std::string earth;            ///< the spheroid by name, or its axes
    std::string parameters;       ///< the parameters used, angles decoded from packed DMS
    /// The coordinate system as PROJ parameters, from the GCTP codes as HDF-EOS2 decodes them.
    std::string proj;
    int epsg = 0;                 ///< its EPSG code, 0 for none
    std::string epsgSource;       ///< where the code comes from, or why there is none
};

/// `v` in the fewest digits that read back as it, without an exponent (mapfiles, VRTs and PROJ
/// strings all take it), in the classic locale.
std::string plainNumber(double v);

/// The reading of `g`, its corners read by the convention `corners` when given, else by the
/// one the grid records; the reason it cannot be read, or "" on success.
std::string readingOf(const StoredGrid& g, const std::string& corners, GridReading& out);
