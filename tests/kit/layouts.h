#pragma once

#include "geotiff_fixture.h"

#include <string>
#include <vector>

namespace kit {

/// One way a GeoTIFF can store a raster that rastdump accepts, and what is known of it.
struct RasterLayout {
    std::string name;
    GeoTiffDesc desc;
    /// libtiff hands out the stored strip bytes unchanged, so rastdump may read them without it.
    bool storedCopy = false;
    /// Decoding does not give back the pixels written (JPEG): only another decoder is an oracle.
    bool lossy = false;
};

/// Every raster layout the tests and the fuzz seeds run through: containers, byte orders,
/// sample types and band counts, strips, tiles, separate planes, compressions and
/// georeferencing. A test takes each and adds its own check.
const std::vector<RasterLayout>& rasterLayouts();

} // namespace kit
