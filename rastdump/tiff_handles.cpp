#include "tiff_handles.h"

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
