#pragma once

#include "gctp_codes.h"
#include "metadata.h"
#include "outcome.h"
#include "side_files.h"

#include <geo_normalize.h>
#include <geotiffio.h>
#include <tiffio.h>

#include <cstdint>
#include <string>

/// Where the raster lies and how the TIFF stores it.
struct Placement {
    GctpCodes codes;
    BBox box;              ///< first and last pixel positions (or outer edges), north up, in the
                           ///< grid's coordinates; degrees when geographic
    bool flipX = false;    ///< columns stored east to west
    bool flipY = false;    ///< rows stored south to north
};

/// Places the raster of `width` x `height` pixels (both at least 2) of `tif` as GDAL reads it,
/// with the files beside it in `side`: refused when nothing places it, its coordinate system
/// is none a grid holds (see gctpFor), or it is turned. With `outerCorners`, the box's right
/// and bottom are the raster's far edges instead of its last pixel's upper-left corner.
Outcome placeRaster(TIFF* tif, uint32_t width, uint32_t height, bool outerCorners, const SideFiles& side,
                    Placement& out);
