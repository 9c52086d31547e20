#pragma once

#include <string>

// PROJ, opened on first use: describing a grid, writing its VRT and a layer for a grid with an
// EPSG code need none of it, and loading libproj and the libraries behind it costs more than
// all of that.
namespace proj_runtime {

/// The coordinate system `crs` ("EPSG:N" or PROJ parameters) as WKT 2; "" after setting `why`
/// when PROJ cannot give it.
std::string wkt(const std::string& crs, std::string& why);

/// The longitudes and latitudes (WGS 84, degrees) that the box `box` (west, south, east, north)
/// of `crs` covers, its edges densified, into `out` (west, south, east, north); false after
/// setting `why` when PROJ cannot give them.
bool lonLatBounds(const std::string& crs, const double box[4], double out[4], std::string& why);

} // namespace proj_runtime
