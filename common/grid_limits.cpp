#include "grid_limits.h"

#include "grid_codes.h"

std::int64_t rasterBytes(const Metadata& meta)
{
    // Every factor is at least 1 and below 2^31, and each partial product is kept below
    // 2^31, so no step can overflow 64 bits.
    std::int64_t size = meta.byteSize();
    for (int factor : {meta.band, meta.height, meta.width}) {
        if (size < 1 || factor < 1)
            return -1;
        size *= factor;
        if (size > MAX_RASTER_BYTES)
            return -1;
    }
    return size;
}

std::int64_t wholeRasterBytes(const Metadata& meta)
{
    // Checked before each step, so that none overflows.
    const std::int64_t most = std::int64_t(1) << 62;
    std::int64_t size = meta.byteSize();
    for (int factor : {meta.band, meta.height, meta.width}) {
        if (size < 1 || factor < 1 || size > most / factor)
            return -1;
        size *= factor;
    }
    return size;
}

bool isWideInteger(int dataType)
{
    return dataType == numtype::INT64 || dataType == numtype::UINT64;
}
