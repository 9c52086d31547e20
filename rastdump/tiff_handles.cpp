#include "tiff_handles.h"

#include "huge_pages.h"

#include <limits>

namespace {

TIFFExtendProc previousExtender = nullptr;

void extendWithGdalTags(TIFF* tif)
{
    static const TIFFFieldInfo fields[] = {
        {TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
    };
    TIFFMergeFieldInfo(tif, fields, sizeof fields / sizeof fields[0]);
    // libgeotiff registers its own tags the same way; the chain keeps every extender.
    if (previousExtender)
        previousExtender(tif);
}

} // namespace

void registerGdalTags()
{
    static const bool registered = (previousExtender = TIFFSetTagExtender(extendWithGdalTags), true);
    (void)registered;
}

TiffBuf tiffAlloc(uint64_t n)
{
    if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()))
        return TiffBuf();
    TiffBuf buf(static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(n))));
    if (buf)
        adviseHugePages(buf.get(), static_cast<size_t>(n));
    return buf;
}
