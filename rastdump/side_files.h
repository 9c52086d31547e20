#pragma once

#include "outcome.h"

#include <array>
#include <string>
#include <vector>

/// What GDAL reads from the files beside a GeoTIFF when it opens it with its defaults: the
/// .aux.xml (its "PAM" file: nodata, geotransform and coordinate system, each in place of the
/// GeoTIFF's own), an older .aux of the same kind, a MapInfo .tab and a world file (.tfw,
/// .tifw, .wld: a geotransform where the GeoTIFF has none).
struct SideFiles {
    struct Nodata {
        bool present = false;
        std::string text;          ///< the NoDataValue as written
        bool exact = false;        ///< `value` holds its le_hex_equiv, the bits of the double
        double value = 0;
    };

    std::string auxXml;            ///< the .aux.xml GDAL reads, or ""
    bool auxGeoTransform = false;
    std::array<double, 6> auxGt = {};
    bool auxHasSrs = false;
    std::string auxSrs;            ///< its coordinate system as text
    std::string auxAxisMapping;    ///< the SRS's dataAxisToSRSAxisMapping, or ""
    bool auxGcps = false;          ///< ground control points
    std::vector<Nodata> auxNodata; ///< per band, from band 1

    std::string oldAux;            ///< an .aux GDAL reads (without .aux.xml) for this file, or ""
    std::string tab;               ///< a MapInfo .tab beside it, or ""
    std::string worldFile;         ///< the world file GDAL would read, or ""
    std::array<double, 6> worldGt = {};
};

/// Looks for the files GDAL reads beside `tifPath` (a GeoTIFF of `bands` bands) and reads
/// them; refused with RD_SIDE_FILE where one cannot be read as GDAL reads it.
Outcome readSideFiles(const std::string& tifPath, int bands, SideFiles& out);
