#include "tiff_handles.h"

#include "huge_pages.h"

#include <limits>

TiffBuf tiffAlloc(uint64_t n)
{
    if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()))
        return TiffBuf();
    TiffBuf buf(static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(n))));
    if (buf)
        adviseHugePages(buf.get(), static_cast<size_t>(n));
    return buf;
}
