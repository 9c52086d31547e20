#pragma once

#include "outcome.h"
#include "side_files.h"

#include <geo_normalize.h>
#include <geotiffio.h>

#include <string>

/// The coordinate system GDAL reads for a GeoTIFF, as a definition the mapping to GCTP takes:
/// that of the .aux.xml beside it where it has one, else of its keys by GDAL's rules, which
/// a citation can override (an ESRI PE string where the model type is not given, a web
/// Mercator's name, a linear unit).
struct CrsReading {
    GTIFDefn defn{};
    std::string citation;   ///< names a user-defined system in reasons
    std::string method;     ///< a projection method's name where the definition has no code for it
    int epsg = 0;           ///< the EPSG code of a system given as text, identified by PROJ, or 0
    /// The keys' deprecated EPSG code and the single replacement GDAL reads in its place (unless
    /// OSR_USE_NON_DEPRECATED is NO in the environment, as for GDAL), or 0 and 0.
    int deprecated = 0, replacement = 0;
};

/// Reads the keys of `gtif` (null when the file has none) or the coordinate system of
/// `side`'s .aux.xml; refused where GDAL reads none on the Earth or reads one the keys
/// contradict.
Outcome readCrs(GTIF* gtif, const SideFiles& side, CrsReading& out);
