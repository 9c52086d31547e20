/*
 * Writes GeoTIFF test files from a GeoTiffDesc with libtiff and libgeotiff, and edits existing
 * files in place or byte by byte to make unusual or malformed ones. writeGeoTiff opens the file in
 * the mode the description asks for, writeTags sets every tag including the georeferencing keys,
 * and writePixels writes the data. The data starts as north-up, band-interleaved delivered pixels
 * (the description's own or patternPixels), which storedPixels flips into stored order.
 * writePixels then writes them by tiles, strips or scanlines, and storedRows packs samples whose
 * bit depth differs from the delivered type. setDoublesTag and setNodataTag rewrite the directory
 * through libtiff, while the patch functions edit a classic TIFF's first directory with host-order
 * reads.
 */
#include "geotiff_fixture.h"

#include "rasters.h"

#include <geo_normalize.h>
#include <geotiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kit {

namespace {

bool isFloat(const GeoTiffDesc& s)
{
    return s.sampleFormat == SAMPLEFORMAT_IEEEFP;
}

// 16- and 24-bit floats, which readers deliver as 32-bit floats.
bool narrowFloat(const GeoTiffDesc& s)
{
    return isFloat(s) && (s.bits == 16 || s.bits == 24);
}

// Samples stored as something other than the type delivered.
bool packed(const GeoTiffDesc& s)
{
    // For 12 bits, sampleBytes is 2, so 12 ≠ 16 and the samples are packed. A 16-bit float is
    // delivered in 4 bytes, so it is packed too.
    return s.bits != 8 * sampleBytes(s);
}

uint64_t storedRowBytes(const GeoTiffDesc& s, uint32_t pixels)
{
    // For 5 pixels of 3 samples at 12 bits, 180 bits round up to 23 bytes. Separate planes count
    // one sample per pixel.
    return (uint64_t(pixels) * (s.planar == 2 ? 1 : s.samples) * s.bits + 7) / 8;
}

// A float as the narrow IEEE-style float of `expBits` exponent and `mantBits` mantissa bits,
// which must hold it exactly: the fixture writes only values it can read back.
uint32_t toNarrowFloat(float f, unsigned expBits, unsigned mantBits)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    const uint32_t sign = b >> 31;
    // This is 15 for 5 exponent bits and 63 for 7.
    const int bias = (1 << (expBits - 1)) - 1;
    const int e = int((b >> 23) & 0xff) - 127 + bias;
    const uint32_t mant = b & 0x7fffff;
    // These are the low mantissa bits that truncation would drop, and they must be zero.
    const uint32_t lost = mant & ((1u << (23 - mantBits)) - 1);
    // Either zero keeps only its sign bit. Subnormal results fail the e <= 0 test below.
    if (f == 0)
        return sign << (expBits + mantBits);
    if (!std::isfinite(f) || e <= 0 || e >= (1 << expBits) - 1 || lost != 0)
        throw std::runtime_error("the fixture writes only floats of normal size that " + std::to_string(mantBits) +
                                 " mantissa bits hold exactly");
    // For 1.0 as a half float, e is 15, so the result is 15 << 10 = 0x3C00.
    return sign << (expBits + mantBits) | uint32_t(e) << mantBits | mant >> (23 - mantBits);
}

// One row of `count` delivered samples as the file stores them: 16- and 24-bit floats in host
// byte order (libtiff swaps them for the other), integers by their low bits, most significant
// bit first.
void packRow(const GeoTiffDesc& s, const uint8_t* from, uint64_t count, uint8_t* to)
{
    const unsigned bytes = sampleBytes(s);
    if (narrowFloat(s)) {
        for (uint64_t i = 0; i < count; ++i) {
            float f;
            std::memcpy(&f, from + i * 4, 4);
            // 16 bits use 5 exponent and 10 mantissa bits. 24 bits use 7 and 16.
            const uint32_t v = s.bits == 16 ? toNarrowFloat(f, 5, 10) : toNarrowFloat(f, 7, 16);
            if (s.bits == 16) {
                const uint16_t half = static_cast<uint16_t>(v);
                std::memcpy(to + i * 2, &half, 2);
            } else {
                for (unsigned k = 0; k < 3; ++k)   // host order: little-endian here
                    to[i * 3 + k] = static_cast<uint8_t>(v >> (8 * k));
            }
        }
        return;
    }
    // The output is zeroed first because bits are ORed in.
    std::memset(to, 0, (count * s.bits + 7) / 8);
    uint64_t bit = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        std::memcpy(&v, from + i * bytes, bytes);
        // Bits are written most significant first. With 4 bits, the values 0xA then 0x3 make the
        // byte 0xA3.
        for (int k = s.bits - 1; k >= 0; --k, ++bit)
            if ((v >> k) & 1)
                to[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
}

// `rows` rows of `cols` delivered pixels as the file stores them, each row beginning on a byte.
std::vector<uint8_t> storedRows(const GeoTiffDesc& s, const std::vector<uint8_t>& delivered, uint32_t cols,
                                uint32_t rows)
{
    // Unpacked rows are already laid out as the file stores them.
    if (!packed(s))
        return delivered;
    const uint16_t perPixel = s.planar == 2 ? 1 : s.samples;
    const uint64_t from = uint64_t(cols) * perPixel * sampleBytes(s), to = storedRowBytes(s, cols);
    std::vector<uint8_t> out(rows * to);
    for (uint32_t r = 0; r < rows; ++r)
        packRow(s, delivered.data() + r * from, uint64_t(cols) * perPixel, out.data() + r * to);
    return out;
}

} // namespace

unsigned sampleBytes(const GeoTiffDesc& s)
{
    if (s.bits <= 8)
        return 1;
    if (s.bits <= 16)
        return narrowFloat(s) ? 4 : 2;
    return s.bits <= 32 ? 4 : 8;
}

std::string patternPixels(const GeoTiffDesc& s)
{
    const uint64_t count = uint64_t(s.width) * s.height * s.samples;
    const unsigned bytes = sampleBytes(s);
    // Integer formats and any float width other than 16, 24, 32 or 64 get pseudo-random bytes.
    if (!isFloat(s) || (!narrowFloat(s) && s.bits != 32 && s.bits != 64)) {
        std::string p = patternBytes(count * bytes, s.width * 7919u + s.height);
        // Each sample is masked to its low bits so packing loses nothing. For 12 bits the mask is
        // 0xFFF.
        if (s.bits < 8 * bytes)
            for (uint64_t i = 0; i < count; ++i) {
                uint64_t v = 0;
                std::memcpy(&v, &p[i * bytes], bytes);
                v &= (uint64_t(1) << s.bits) - 1;
                std::memcpy(&p[i * bytes], &v, bytes);
            }
        return p;
    }
    std::string p(count * bytes, '\0');
    for (uint64_t i = 0; i < count; ++i) {
        // Quarters up to 250 in magnitude, which 16-bit floats hold exactly.
        const double v = s.bits >= 32 ? static_cast<double>(i) * 0.37 - 250.0
                                      : static_cast<double>(i % 2001) * 0.25 - 250.0;
        // Narrow floats are delivered as 4-byte floats, so this branch covers 16, 24 and 32 bits.
        if (bytes == 4) {
            const float f = static_cast<float>(v);
            std::memcpy(&p[i * 4], &f, 4);
        } else {
            std::memcpy(&p[i * 8], &v, 8);
        }
    }
    return p;
}

std::string pixelsOf(const GeoTiffDesc& desc)
{
    // Pixels given in the description take precedence over the pattern.
    return desc.pixels.empty() ? patternPixels(desc) : desc.pixels;
}

std::string bandSequentialOf(const GeoTiffDesc& desc)
{
    // These are the expected pixels band after band, for comparison with band-sequential reads.
    return toBandSequential(pixelsOf(desc), desc.width, desc.height, desc.samples, 2, sampleBytes(desc));
}

namespace {

// The pixels in the order the file stores them: flipped where the description says so.
std::string storedPixels(const GeoTiffDesc& s)
{
    const std::string pixels = pixelsOf(s);
    if (!s.southUp && !s.eastToWest)
        return pixels;
    // Each pixel moves as one block. When southUp is set and the height is 3, stored row 0 takes
    // north-up row 2.
    const uint64_t px = uint64_t(s.samples) * sampleBytes(s);
    std::string out(pixels.size(), '\0');
    for (uint64_t r = 0; r < s.height; ++r)
        for (uint64_t c = 0; c < s.width; ++c) {
            const uint64_t fromRow = s.southUp ? s.height - 1 - r : r;
            const uint64_t fromCol = s.eastToWest ? s.width - 1 - c : c;
            std::memcpy(&out[(r * s.width + c) * px], &pixels[(fromRow * s.width + fromCol) * px], px);
        }
    return out;
}

void writeKeys(TIFF* tif, const GeoTiffDesc& s)
{
    // Stored flipped, the raster's origin is the corner at the far edge of the north-up raster:
    // the stored index counts from the other end, and raster position `width` (or `height`) is
    // that edge.
    const double width = s.width, height = s.height;
    // Rows stored south to north take a matrix, as GDAL writes them: readers disagree on a
    // negative ScaleY.
    if (s.useMatrix || s.southUp) {
        // x = m0 i + m1 j + m3, y = m4 i + m5 j + m7 for the raster north up.
        double m[16] = {s.scale[0], 0, 0, s.tiepoint[3] - s.tiepoint[0] * s.scale[0],
                        0, -s.scale[1], 0, s.tiepoint[4] + s.tiepoint[1] * s.scale[1],
                        0, 0, 0, 0, 0, 0, 0, 1};
        if (s.useMatrix)
            std::copy(s.matrix, s.matrix + 16, m);
        if (s.eastToWest) {
            // Stored column i is north-up position width − i, which folds into the origin and a
            // negated coefficient. With m0=2, m3=10 and width 5, stored i=0 gives x=20, the east
            // edge.
            m[3] += m[0] * width, m[7] += m[4] * width;
            m[0] = -m[0], m[4] = -m[4];
        }
        if (s.southUp) {
            m[3] += m[1] * height, m[7] += m[5] * height;
            // Same as for columns: stored row j is north-up position height − j.
            m[1] = -m[1], m[5] = -m[5];
        }
        TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, m);
    } else {
        // The tiepoint stays on the north-west corner, wherever the file stores it.
        double tie[6];
        std::copy(s.tiepoint, s.tiepoint + 6, tie);
        double scale[3] = {s.scale[0], s.scale[1], s.scale[2]};
        // With tie[0] mirrored to width − tie[0] and a negated scale, a stored column width − i
        // still maps to the north-up x. South-up never reaches this branch.
        if (s.eastToWest)
            tie[0] = width - tie[0], scale[0] = -scale[0];
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    }
    GTIF* gtif = GTIFNew(tif);
    if (s.georef == GeoTiffDesc::Geographic) {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
        GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
        // A gcs of 0 writes no geographic type key.
        if (s.gcs != 0)
            GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, s.gcs);
    } else {
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
        GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
        GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, s.pcs);
        if (s.gcs != 0 && s.gcs != 4326)
            GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, s.gcs);
    }
    for (const auto& [key, value] : s.shortKeys)
        GTIFKeySet(gtif, static_cast<geokey_t>(key), TYPE_SHORT, 1, value);
    for (const auto& [key, value] : s.doubleKeys)
        GTIFKeySet(gtif, static_cast<geokey_t>(key), TYPE_DOUBLE, 1, value);
    for (const auto& [key, value] : s.asciiKeys)
        GTIFKeySet(gtif, static_cast<geokey_t>(key), TYPE_ASCII, 0, value.c_str());
    // The keys reach the TIFF directory only here, which is before any pixels are written.
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
}

} // namespace

namespace {

// Every tag of the description, the georeferencing included.
void writeTags(TIFF* tif, const GeoTiffDesc& s)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    // These flags can leave a tag out, so readers must fall back on the TIFF default.
    if (!s.omitSamplesPerPixel)
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    if (!s.omitBitsPerSample)
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
    if (!s.omitPlanarConfig)
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    if (!s.omitSampleFormat)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    uint16_t photometric = s.photometric;
    // A photometric of 0 means choose one: min-is-white if asked, RGB for three or more samples,
    // otherwise min-is-black.
    if (photometric == 0)
        photometric = s.minIsWhite ? PHOTOMETRIC_MINISWHITE
                      : s.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (photometric == PHOTOMETRIC_PALETTE && s.bits <= 16) {
        // Colours that are no sample value, so that a reader showing them would stand out.
        std::vector<uint16_t> red(size_t(1) << s.bits), green(red.size()), blue(red.size());
        for (size_t i = 0; i < red.size(); ++i) {
            red[i] = static_cast<uint16_t>(65535 - i * 37);
            green[i] = static_cast<uint16_t>(i * 101);
            blue[i] = static_cast<uint16_t>(i * 4099);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // Samples beyond the colour model's count are declared as unspecified extra samples. Four RGB
    // samples give one extra.
    if (photometric == PHOTOMETRIC_RGB && s.samples > 3) {
        std::vector<uint16_t> extra(s.samples - 3, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    } else if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && s.samples > 1) {
        std::vector<uint16_t> extra(s.samples - 1, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    // MSB2LSB is the TIFF default, so the tag is written only when the order differs.
    if (s.fillOrder != FILLORDER_MSB2LSB)
        TIFFSetField(tif, TIFFTAG_FILLORDER, s.fillOrder);
    if (photometric == PHOTOMETRIC_YCBCR) {
        if (s.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);   // libtiff converts
        else
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    }
    // A predictor of 1 means none and is the default, so the tag is skipped.
    if (s.predictor != 1)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (s.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileHeight);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    }

    if (!s.nodata.empty()) {
        // GDAL's nodata tag is private; libtiff must be told its type before it writes it.
        static const TIFFFieldInfo nodataField = {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
                                                  const_cast<char*>("GDALNoDataValue")};
        // libtiff must know the tag before TIFFSetField will accept it.
        TIFFMergeFieldInfo(tif, &nodataField, 1);
        TIFFSetField(tif, 42113, s.nodata.c_str());
    }
    // NoKeys writes no georeferencing tags at all.
    if (s.georef != GeoTiffDesc::NoKeys)
        writeKeys(tif, s);
}

// Copies `cols` x `rows` pixels at (x, y) of the dense pixels into `out`, rows `stride` pixels
// apart: all samples of a pixel, or only those of `plane` for separate planes.
void copyBlock(const GeoTiffDesc& s, const std::string& pixels, uint16_t plane, uint32_t x, uint32_t y,
               uint32_t cols, uint32_t rows, uint32_t stride, uint8_t* out)
{
    const unsigned bps = sampleBytes(s);
    const uint16_t perPixel = s.planar == 2 ? 1 : s.samples;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            for (uint16_t b = 0; b < perPixel; ++b) {
                const uint16_t band = s.planar == 2 ? plane : b;
                // Index into the dense interleaved pixels. dst uses `stride`, so in an edge tile
                // with 2 columns of data, rows still sit a full tile width apart.
                const uint64_t src = ((uint64_t(y + r) * s.width + x + c) * s.samples + band) * bps;
                const uint64_t dst = ((uint64_t(r) * stride + c) * perPixel + b) * bps;
                std::memcpy(out + dst, &pixels[src], bps);
            }
}

bool isEmpty(const GeoTiffDesc& s, uint32_t block)
{
    // `block` is libtiff's strip or tile number, which already includes the plane.
    return std::find(s.emptyBlocks.begin(), s.emptyBlocks.end(), block) != s.emptyBlocks.end();
}

bool writeTiles(TIFF* tif, const GeoTiffDesc& s, const std::string& pixels)
{
    const uint16_t planes = s.planar == 2 ? s.samples : 1;
    // One buffer is sized for a full tile and reused for every tile.
    std::vector<uint8_t> tile(uint64_t(s.tileWidth) * s.tileHeight * (s.planar == 2 ? 1 : s.samples) *
                              sampleBytes(s));
    for (uint16_t p = 0; p < planes; ++p)
        for (uint32_t ty = 0; ty < s.height; ty += s.tileHeight)
            for (uint32_t tx = 0; tx < s.width; tx += s.tileWidth) {
                // Listed blocks are skipped, so the file holds no data for them.
                if (isEmpty(s, TIFFComputeTile(tif, tx, ty, 0, p)))
                    continue;
                // Padding beyond the edges; packed samples keep only their low bits of it.
                std::fill(tile.begin(), tile.end(), narrowFloat(s) ? 0 : 0xEE);
                // Edge tiles copy only the part inside the raster, and the rest stays padding.
                copyBlock(s, pixels, p, tx, ty, std::min(s.tileWidth, s.width - tx),
                          std::min(s.tileHeight, s.height - ty), s.tileWidth, tile.data());
                std::vector<uint8_t> stored = storedRows(s, tile, s.tileWidth, s.tileHeight);
                if (TIFFWriteTile(tif, stored.data(), tx, ty, 0, p) < 0)
                    return false;
            }
    return true;
}

// Strip by strip, so that strips can be written in any order or not at all.
bool writeStrips(TIFF* tif, const GeoTiffDesc& s, const std::string& pixels)
{
    const uint32_t count = TIFFNumberOfStrips(tif);
    // libtiff numbers strips plane after plane, so each plane has perPlane strips.
    const uint32_t perPlane = count / (s.planar == 2 ? s.samples : 1);
    const uint64_t pixelBytes = uint64_t(s.planar == 2 ? 1 : s.samples) * sampleBytes(s);
    std::vector<uint8_t> strip;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = s.reverseStrips ? count - 1 - k : k;
        if (isEmpty(s, i))
            continue;
        // With rowsPerStrip 4 and height 10, strip 2 starts at row 8 and holds 2 rows.
        const uint32_t first = (i % perPlane) * s.rowsPerStrip;
        const uint32_t rows = std::min(s.rowsPerStrip, s.height - first);
        strip.assign(uint64_t(rows) * s.width * pixelBytes, 0);
        copyBlock(s, pixels, static_cast<uint16_t>(i / perPlane), 0, first, s.width, rows, s.width, strip.data());
        std::vector<uint8_t> stored = storedRows(s, strip, s.width, rows);
        if (TIFFWriteEncodedStrip(tif, i, stored.data(), static_cast<tmsize_t>(stored.size())) < 0)
            return false;
    }
    return true;
}

bool writeScanlines(TIFF* tif, const GeoTiffDesc& s, const std::string& pixels)
{
    const uint16_t planes = s.planar == 2 ? s.samples : 1;
    std::vector<uint8_t> line(uint64_t(s.width) * (s.planar == 2 ? 1 : s.samples) * sampleBytes(s));
    for (uint16_t p = 0; p < planes; ++p)
        for (uint32_t r = 0; r < s.height; ++r) {
            copyBlock(s, pixels, p, 0, r, s.width, 1, s.width, line.data());
            std::vector<uint8_t> stored = storedRows(s, line, s.width, 1);
            // Separate planes are written in full one after another, all rows of plane 0 first.
            // The loops follow that order.
            if (TIFFWriteScanline(tif, stored.data(), r, p) < 0)
                return false;
        }
    return true;
}

// The pixels, strip by strip, tile by tile or scanline by scanline as the description asks;
// false when libtiff refuses.
bool writePixels(TIFF* tif, const GeoTiffDesc& s)
{
    const std::string pixels = storedPixels(s);
    if (s.tiled)
        return writeTiles(tif, s, pixels);
    // Scanlines go in order with none skipped, so reversed or missing strips need writeStrips.
    if (s.reverseStrips || !s.emptyBlocks.empty())
        return writeStrips(tif, s, pixels);
    return writeScanlines(tif, s, pixels);
}

} // namespace

void writeGeoTiff(const std::string& path, const GeoTiffDesc& s)
{
    // "8" selects BigTIFF, and "b" or "l" selects big- or little-endian byte order.
    const char* mode = s.bigTiff ? (s.bigEndian ? "w8b" : "w8l") : (s.bigEndian ? "wb" : "wl");
    TIFF* tif = XTIFFOpen(path.c_str(), mode);
    if (!tif)
        throw std::runtime_error("cannot create " + path);
    writeTags(tif, s);
    const bool ok = writePixels(tif, s);
    // The file is closed before the throw, so the handle is freed either way. A partly written
    // file stays on disk.
    XTIFFClose(tif);
    if (!ok)
        throw std::runtime_error("libtiff refused to write " + path);
}

void setDoublesTag(const std::string& path, uint32_t tag, const std::vector<double>& values)
{
    TIFF* tif = XTIFFOpen(path.c_str(), "r+");
    if (!tif)
        throw std::runtime_error("cannot open " + path);
    // An empty list removes the tag.
    const bool ok = values.empty()
                        ? TIFFUnsetField(tif, tag) != 0
                        : TIFFSetField(tif, tag, static_cast<uint16_t>(values.size()), values.data()) != 0;
    // The changed directory only reaches the file once it is rewritten.
    const bool written = ok && TIFFRewriteDirectory(tif) != 0;
    XTIFFClose(tif);
    if (!written)
        throw std::runtime_error("cannot set tag " + std::to_string(tag) + " of " + path);
}

namespace {

// Holds any extender that was installed earlier, so the chain continues past this one.
TIFFExtendProc previousExtender = nullptr;

// GDAL's nodata tag known before a directory is read, so that the tag read is the one set.
void extendWithNodata(TIFF* tif)
{
    static const TIFFFieldInfo nodataField = {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
                                              const_cast<char*>("GDALNoDataValue")};
    // The extender runs as libtiff sets up each directory, before its tags are read, so tag 42113
    // is parsed as the named ASCII field.
    TIFFMergeFieldInfo(tif, &nodataField, 1);
    if (previousExtender)
        previousExtender(tif);
}

} // namespace

void setNodataTag(const std::string& path, const std::string& text)
{
    // The static initializer runs once per process, so the extender is installed once. A second
    // install would record extendWithNodata as its own predecessor, and it then stays active for
    // every later TIFF open.
    static const bool registered = (previousExtender = TIFFSetTagExtender(extendWithNodata), true);
    (void)registered;
    TIFF* tif = XTIFFOpen(path.c_str(), "r+");
    if (!tif)
        throw std::runtime_error("cannot open " + path);
    const bool written = TIFFSetField(tif, 42113, text.c_str()) != 0 && TIFFRewriteDirectory(tif) != 0;
    XTIFFClose(tif);
    if (!written)
        throw std::runtime_error("cannot set the nodata tag of " + path);
}

namespace {

// Calls `patch` with the 12-byte entry of `tag` in the first directory, if there is one.
template <typename Patch>
std::string patchEntry(std::string tiff, uint16_t tag, Patch patch)
{
    uint32_t ifd;
    // Reads the first directory's offset from bytes 4–7, then its entry count. Every entry with
    // the tag is patched, duplicates included, in a copy that is returned.
    std::memcpy(&ifd, &tiff[4], 4);
    uint16_t entries;
    std::memcpy(&entries, &tiff[ifd], 2);
    for (uint16_t i = 0; i < entries; ++i) {
        char* e = &tiff[ifd + 2 + 12 * i];
        uint16_t t;
        std::memcpy(&t, e, 2);
        if (t == tag)
            patch(e);
    }
    return tiff;
}

} // namespace

std::string patchTagValue(std::string tiff, uint16_t tag, uint32_t value)
{
    return patchEntry(std::move(tiff), tag, [value](char* e) {
        uint16_t type;
        std::memcpy(&type, e + 2, 2);
        // A SHORT keeps its type when the value fits in 16 bits. Otherwise the entry becomes a
        // LONG, so 70000 written into a SHORT tag turns it into a LONG.
        if (type == TIFF_SHORT && value <= 0xFFFF) {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(e + 8, &v, 2);
        } else {
            const uint16_t asLong = TIFF_LONG;
            std::memcpy(e + 2, &asLong, 2);
            std::memcpy(e + 8, &value, 4);
        }
    });
}

std::string patchTagCount(std::string tiff, uint16_t tag, uint32_t count)
{
    // Only the count changes, and the value field is left as it was.
    return patchEntry(std::move(tiff), tag, [count](char* e) { std::memcpy(e + 4, &count, 4); });
}

std::string patchTagElement(std::string tiff, uint16_t tag, uint32_t index, uint32_t value)
{
    uint32_t ifd;
    uint16_t entries;
    std::memcpy(&ifd, &tiff[4], 4);
    std::memcpy(&entries, &tiff[ifd], 2);
    for (uint16_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        uint16_t t, type;
        uint32_t count, at;
        std::memcpy(&t, &tiff[e], 2);
        std::memcpy(&type, &tiff[e + 2], 2);
        std::memcpy(&count, &tiff[e + 4], 4);
        std::memcpy(&at, &tiff[e + 8], 4);
        // Skips entries with another tag, an index beyond the count, or a type other than SHORT or
        // LONG, then keeps searching.
        if (t != tag || index >= count || (type != TIFF_SHORT && type != TIFF_LONG))
            continue;
        const uint32_t size = type == TIFF_SHORT ? 2 : 4;
        // Values sit inside the entry when they fit in its 4 bytes, for example two SHORTs.
        // Otherwise they sit at the stored offset.
        const size_t values = count * size <= 4 ? e + 8 : at;
        std::memcpy(&tiff[values + size * index], &value, size);   // little-endian: the low bytes
        return tiff;
    }
    // Reached only when no entry matched.
    throw std::runtime_error("no element " + std::to_string(index) + " of tag " + std::to_string(tag));
}

std::vector<uint64_t> blockOffsets(const std::string& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return {};
    uint64_t* offsets = nullptr;
    const bool tiled = TIFFIsTiled(t);
    std::vector<uint64_t> v;
    // The array belongs to libtiff, so it is copied before TIFFClose. An unopenable file or a
    // missing tag gives an empty list.
    if (TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets))
        v.assign(offsets, offsets + (tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t)));
    TIFFClose(t);
    return v;
}

std::string patchOffset(std::string bytes, uint64_t from, uint32_t to)
{
    // Only the low 32 bits are compared. Every 4-byte match at any alignment is replaced,
    // including pixel bytes that happen to equal `from`.
    const uint32_t f = static_cast<uint32_t>(from);
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], &f, 4) == 0)
            std::memcpy(&bytes[i], &to, 4);
    return bytes;
}

} // namespace kit
