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
struct TiffFreer {
    void operator()(uint8_t* p) const { _TIFFfree(p); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
using GtifPtr = std::unique_ptr<GTIF, GtifFreer>;
using TiffBuf = std::unique_ptr<uint8_t, TiffFreer>;

/// Makes GDAL's private tags (TIFFTAG_GDAL_METADATA, its metadata as XML, and
/// TIFFTAG_GDAL_NODATA, the nodata value as text) known to libtiff for every TIFF opened afterwards, so that they
/// are read instead of being warned about as unknown; call before opening.
void registerGdalTags();

/// `n` bytes from libtiff's allocator, advised for huge pages; empty when `n` is 0, beyond
/// what libtiff can address, or not available.
TiffBuf tiffAlloc(uint64_t n);
