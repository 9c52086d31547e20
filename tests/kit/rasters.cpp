/*
 * Builds and transforms test rasters and their sidecars: deterministic pattern bytes, reordering
 * interleaved samples into band-sequential order, flipping rows or columns, a sample sidecar
 * record, the sidecar's checksum line, and the mask of pixels a fill value marks. The raster
 * functions index a band-sequential byte string as ((band * height + row) * width + column) *
 * bytes per sample, so their outputs compare byte for byte.
 */
#include "rasters.h"

#include "grid_codes.h"

#include <xxhash.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "files.h"

#include <stdexcept>

namespace kit {

std::string patternBytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    // The seed is scrambled by a multiplicative hash before the congruential steps, so
    // neighbouring seeds start far apart. Each byte is bits 23 to 30 of the state, because the low
    // bits of such a generator have short periods.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

std::string toBandSequential(const std::string& raster, uint32_t width, uint32_t height, uint32_t bands,
                             int dimOrder, unsigned bytes)
{
    std::string out(raster.size(), '\0');
    for (uint64_t b = 0; b < bands; ++b)
        for (uint64_t y = 0; y < height; ++y)
            for (uint64_t x = 0; x < width; ++x) {
                uint64_t from;
                // from is the sample's index in the input's order. With width 3, height 2, bands 2
                // and dimOrder 2, pixel x 1, row 0, band 1 comes from (0*3+1)*2+1 = 3 and goes to
                // (1*2+0)*3+1 = 7. Any dimOrder besides 0 and 1 is read as by pixel.
                switch (dimOrder) {
                case 0: from = (b * height + y) * width + x; break;
                case 1: from = (y * bands + b) * width + x; break;
                default: from = (y * width + x) * bands + b; break;
                }
                const uint64_t to = (b * height + y) * width + x;
                out.replace(to * bytes, bytes, raster, from * bytes, bytes);
            }
    return out;
}

std::string turnNorthUp(const std::string& bsq, uint64_t width, uint64_t height, uint64_t bands, unsigned bytes,
                        bool flipX, bool flipY)
{
    std::string out(bsq.size(), '\0');
    for (uint64_t b = 0; b < bands; ++b)
        for (uint64_t y = 0; y < height; ++y)
            for (uint64_t x = 0; x < width; ++x) {
                // With flipX and width 4, output column 0 reads input column 3; bands never move.
                const uint64_t from = (b * height + (flipY ? height - 1 - y : y)) * width + (flipX ? width - 1 - x : x);
                out.replace(((b * height + y) * width + x) * bytes, bytes, bsq, from * bytes, bytes);
            }
    return out;
}

Metadata sampleMeta(const std::string& gridName, int width, int height, int band, int dimOrder,
                    int dataType)
{
    Metadata m;
    m.gridName = gridName;
    m.width = width;
    m.height = height;
    m.band = band;
    m.dimOrder = dimOrder;
    m.dataType = dataType;
    m.bbox.values = BBox{-10.5, 50.25, -6.5, 47.25};
    return m;
}

std::string checksumLine(const std::string& lines, const std::string& bytes)
{
    const std::string both = lines + bytes;
    char hex[17];
    // Lines and bytes are hashed as one buffer. %016llx pads with zeros, so a small hash still
    // gives 16 digits.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH3_64bits(both.data(), both.size())));
    return std::string("xxh3=") + hex;
}

void writeRawAndSidecar(const std::string& raw, Metadata meta, const std::string& bytes)
{
    // The raw file is written first; if the sidecar then fails, the raw file stays and the error
    // is thrown.
    writeFile(raw, bytes);
    if (!meta.write(raw + ".met"))
        throw std::runtime_error("cannot write " + raw + ".met");
}

std::string fillMask(const std::string& bsq, const Metadata& meta)
{
    using namespace numtype;
    // count is the number of samples at the size byteSize reports; a size of 0 gives an empty
    // mask.
    const size_t size = static_cast<size_t>(meta.byteSize()), count = size ? bsq.size() / size : 0;
    std::string mask(count, '\xff');
    if (!meta.hasFillValue)
        return mask;
    for (size_t i = 0; i < count; ++i) {
        const char* p = bsq.data() + i * size;
        // The fill value is converted to the sample's type before comparing, as a reader holding
        // that type would. A NaN sample matches only a NaN fill, and a NaN fill never equals an
        // ordinary sample.
        auto is = [&](auto sample) {
            std::memcpy(&sample, p, sizeof sample);
            using T = decltype(sample);
            if constexpr (std::is_floating_point_v<T>) {
                if (std::isnan(sample))
                    return std::isnan(meta.fillValue);
            }
            return static_cast<double>(sample) == static_cast<double>(static_cast<T>(meta.fillValue));
        };
        bool marked = false;
        switch (meta.dataType) {
        case INT8: marked = is(int8_t()); break;
        case UINT8: marked = is(uint8_t()); break;
        case INT16: marked = is(int16_t()); break;
        case UINT16: marked = is(uint16_t()); break;
        case INT32: marked = is(int32_t()); break;
        case UINT32: marked = is(uint32_t()); break;
        case FLOAT32: marked = is(float()); break;
        case FLOAT64: marked = is(double()); break;
        // An unknown type returns "" at the first sample, discarding whatever was marked.
        default: return "";
        }
        if (marked)
            mask[i] = '\0';
    }
    return mask;
}

} // namespace kit
