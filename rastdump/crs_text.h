#pragma once

#include "outcome.h"

#include <geo_normalize.h>

#include <string>

/// A coordinate system given as text (WKT of any flavour, ESRI's among them, a PROJ string or
/// an "EPSG:n"), as PROJ reads it for GDAL, turned into the definition libgeotiff gives for
/// keys of the same system, so that one mapping to GCTP serves both.
struct TextCrs {
    GTIFDefn defn{};
    std::string name;     ///< the system's name
    std::string method;   ///< the projection method's name, "" for geographic coordinates
    int epsg = 0;         ///< the EPSG code PROJ identifies the system by with full confidence, or 0
    /// Indices (from 0) of the system's axes that point east or west and north or south, -1
    /// where none does.
    int eastAxis = -1, northAxis = -1;
};

/// Reads `text`; a text PROJ cannot read is refused with `unreadable` (a result code) and a
/// reason that calls it `what`.
Outcome readTextCrs(const std::string& text, const std::string& what, int unreadable, TextCrs& out);
