#pragma once

#include "metadata.h"
#include "outcome.h"

#include <geo_normalize.h>
#include <geotiffio.h>
#include <tiffio.h>

#include <cstdint>
#include <string>

/// GCTP projection, zone and spheroid of a grid.
struct GctpCodes {
    int projCode = 0;
    int zoneCode = 0;
    int sphereCode = 0;
};

/// The GCTP codes of a normalised GeoTIFF definition: WGS 84 geographic coordinates, or a WGS 84
/// UTM zone in metres (a negative zone south of the equator), given by EPSG codes or by
/// user-defined keys naming WGS 84 (its datum, or its ellipsoid on Greenwich) and a UTM
/// projection. Anything else is refused with its reason, which names the coordinate system by
/// what libgeotiff knows of it; `citation` (the keys' own description) names user-defined ones.
Outcome gctpFor(const GTIFDefn& defn, GctpCodes& codes, const std::string& citation = "");

/// Where the raster lies and how the TIFF stores it.
struct Placement {
    GctpCodes codes;
    BBox box;              ///< first and last pixel positions (or outer edges), north up; degrees
                           ///< when geographic
    bool flipX = false;    ///< columns stored east to west
    bool flipY = false;    ///< rows stored south to north
};

/// Reads the GeoTIFF keys of `tif` and places its raster of `width` x `height` pixels (both at
/// least 2): refused when the keys are missing, name no WGS 84 grid, or turn the raster. With
/// `outerCorners`, the box's right and bottom are the raster's far edges instead of its last
/// pixel's upper-left corner.
Outcome placeRaster(TIFF* tif, uint32_t width, uint32_t height, bool outerCorners, Placement& out);
