#pragma once

#include <geotiffio.h>
#include <xtiffio.h>

#include <cstdint>
#include <memory>

struct TiffCloser {
    void operator()(TIFF* t) const { XTIFFClose(t); }
};
struct GtifFreer {
    void operator()(GTIF* g) const { GTIFFree(g); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
using GtifPtr = std::unique_ptr<GTIF, GtifFreer>;

/// Makes GDAL's private tags (TIFFTAG_GDAL_METADATA, its metadata as XML, and
/// TIFFTAG_GDAL_NODATA, the nodata value as text) known to libtiff for every TIFF opened afterwards, so that they
/// are read instead of being warned about as unknown; call before opening.
void registerGdalTags();

