/*
 * Builds the fixed catalogue of raster layouts that the tests run over, each a named GeoTiffDesc
 * with two flags: whether the file's stored bytes are the expected output and whether its
 * compression is lossy. makeLayouts fills every entry from the same base, 37 x 11 one-band 8-bit
 * in 2-row strips, and then lets a per-layout lambda change it. rasterLayouts builds the list on
 * its first call and hands out the same vector after that. The order of the add calls is the order
 * of the list.
 */
#include "layouts.h"

#include <tiffio.h>

namespace kit {

namespace {

// Bit flags combined into one int passed to add. Decoded, which is 0, sets neither flag.
// StoredCopy and Lossy are tested with & and so reach the layout as nonzero or zero.
enum Traits { Decoded = 0, StoredCopy = 1, Lossy = 2 };

// Switches a layout to projected georeferencing with the given ProjectedCSTypeGeoKey. The
// tiepoint's model x and y at raster (0, 0) become x0 and y0, and both pixel scales become step.
// For example, utm(d, 32633, 500000, 5200000, 30) puts the first pixel's corner at (500000,
// 5200000) with square 30-unit pixels. tiepoint[5] and scale[2] keep their values.
void utm(GeoTiffDesc& d, int pcs, double x0, double y0, double step)
{
    d.georef = GeoTiffDesc::Projected;
    d.pcs = pcs;
    d.tiepoint[3] = x0;
    d.tiepoint[4] = y0;
    d.scale[0] = d.scale[1] = step;
}

// Layout names must stay distinct after layoutTestName keeps only their letters and digits,
// because GoogleTest refuses two parameterized tests with the same name.
std::vector<RasterLayout> makeLayouts()
{
    std::vector<RasterLayout> out;
    // Every layout starts as 37 x 11 one-band 8-bit in strips of 2 rows (the last one short),
    // geographic; `change` makes it what its name says.
    auto add = [&out](const char* name, int traits, auto change) {
        RasterLayout l;
        l.name = name;
        l.storedCopy = traits & StoredCopy;
        l.lossy = traits & Lossy;
        l.desc.width = 37;
        l.desc.height = 11;
        l.desc.rowsPerStrip = 2;
        // The change runs after the base values are set, so a layout can override width, height
        // and rowsPerStrip as well as anything else.
        change(l.desc);
        // The layout is pushed by value, so `l` can be local to each call.
        out.push_back(l);
    };

    // Strips whose stored bytes are the output.
    add("u8 gray strips", StoredCopy, [](GeoTiffDesc&) {});
    add("u8 rgb strips", StoredCopy, [](GeoTiffDesc& d) { d.samples = 3; });
    // A comma operator chains the assignments into one statement. With 11 rows per strip on 11
    // rows, the whole image is one strip.
    add("u8 rgb one strip", StoredCopy, [](GeoTiffDesc& d) { d.samples = 3, d.rowsPerStrip = 11; });
    add("u8 rgb several blocks of strips", StoredCopy, [](GeoTiffDesc& d) {
        // 500 rows in strips of 3 gives 167 strips, the last holding 2 rows; each full strip is
        // 700 x 3 x 3 = 6300 bytes.
        d.samples = 3, d.width = 700, d.height = 500, d.rowsPerStrip = 3;
    });
    // With separate planes each band has its own strips: 11 rows in strips of 4 gives 3 strips per
    // band, 9 in all.
    add("u8 rgb separate planes", StoredCopy, [](GeoTiffDesc& d) { d.samples = 3, d.planar = 2, d.rowsPerStrip = 4; });
    add("i8 signed", StoredCopy, [](GeoTiffDesc& d) { d.sampleFormat = 2; });
    add("u8 tags left to their defaults", StoredCopy, [](GeoTiffDesc& d) {
        // The omitted tags take the TIFF defaults (one sample, contiguous planes, unsigned), which
        // match the descriptor's own values, so the expected pixels do not change.
        d.omitSamplesPerPixel = d.omitPlanarConfig = d.omitSampleFormat = true;
    });
    add("u8 2 bands big-endian file", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 2, d.bigEndian = true, d.width = 31, d.height = 9;
    });
    add("i16 one band UTM 33N", StoredCopy, [](GeoTiffDesc& d) {
        d.bits = 16, d.sampleFormat = 2, d.width = 29, d.height = 13, d.rowsPerStrip = 5;
        utm(d, 32633, 500000, 5200000, 30);
    });
    add("f64 2 bands BigTIFF", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 64, d.sampleFormat = 3, d.bigTiff = true, d.width = 13, d.height = 7,
        d.rowsPerStrip = 3;
    });
    add("u64 3 bands BigTIFF", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 3, d.bits = 64, d.bigTiff = true, d.width = 5, d.height = 4;
    });
    add("u16 3 bands, strips stored backwards", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 3, d.bits = 16, d.width = 23, d.height = 17, d.rowsPerStrip = 3, d.reverseStrips = true;
    });
    add("u8 4 bands, strips stored backwards, several blocks", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 4, d.width = 600, d.height = 700, d.rowsPerStrip = 5, d.reverseStrips = true;
        d.scale[1] = 0.125;   // 700 rows of a quarter degree would reach past the south pole
    });
    add("i32 2 separate planes, strips stored backwards", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 32, d.sampleFormat = 2, d.planar = 2, d.width = 19, d.height = 10,
        d.rowsPerStrip = 3, d.reverseStrips = true;
    });
    add("u8 rgb transformation matrix", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 3, d.useMatrix = true;
        // A row-major 4 x 4 matrix giving the same georeferencing as the default tiepoint (10, 50)
        // and scale (0.5, 0.25). The y scale is negated because rows run north to south.
        const double m[16] = {0.5, 0, 0, 10, 0, -0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
        std::copy(m, m + 16, d.matrix);
    });

    // Strips that libtiff changes on the way out: byte-swapped, compressed, bit-reversed.
    add("i16 2 bands big-endian UTM 33S", Decoded, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 16, d.sampleFormat = 2, d.bigEndian = true, d.width = 29, d.height = 13,
        d.rowsPerStrip = 5;
        // 32733 is the southern-hemisphere counterpart of the 32633 used above, with a northing of
        // 7400000 and 20-unit pixels.
        utm(d, 32733, 300000, 7400000, 20);
    });
    add("f32 2 separate planes big-endian", Decoded, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 32, d.sampleFormat = 3, d.planar = 2, d.bigEndian = true, d.width = 29,
        d.height = 13, d.rowsPerStrip = 5;
    });
    add("f64 2 separate planes big-endian", Decoded, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 64, d.sampleFormat = 3, d.planar = 2, d.bigEndian = true, d.width = 6,
        d.height = 5;
    });
    // Decoded layouts cover strips whose stored bytes differ from what a reader delivers, so the
    // expected output comes from the pixels and not from the file's bytes.
    add("u8 rgb LZW", Decoded, [](GeoTiffDesc& d) { d.samples = 3, d.compression = COMPRESSION_LZW; });
    add("u16 4 bands LZW with predictor", Decoded, [](GeoTiffDesc& d) {
        d.samples = 4, d.bits = 16, d.compression = COMPRESSION_LZW, d.predictor = 2, d.width = 23, d.height = 9;
    });
    add("u8 rgb separate planes deflate", Decoded, [](GeoTiffDesc& d) {
        d.samples = 3, d.planar = 2, d.compression = COMPRESSION_ADOBE_DEFLATE;
    });
    add("u16 2 bands deflate", Decoded, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 16, d.compression = COMPRESSION_ADOBE_DEFLATE, d.width = 45, d.height = 38,
        d.rowsPerStrip = 16;
    });
    add("i32 PackBits", Decoded, [](GeoTiffDesc& d) {
        d.bits = 32, d.sampleFormat = 2, d.compression = COMPRESSION_PACKBITS, d.width = 13, d.height = 6;
    });
    add("f32 one band geographic", Decoded, [](GeoTiffDesc& d) {
        d.bits = 32, d.sampleFormat = 3, d.width = 26, d.height = 14, d.compression = COMPRESSION_LZW;
        // 26 x 14 pixels of 0.01 degrees cover 0.26 by 0.14 degrees west and south of (-122.5,
        // 37.9).
        d.tiepoint[3] = -122.5, d.tiepoint[4] = 37.9, d.scale[0] = d.scale[1] = 0.01;
    });
    add("u8 rgb bit-reversed fill order", Decoded, [](GeoTiffDesc& d) { d.samples = 3, d.fillOrder = 2; });
    // Lossy marks JPEG layouts, whose decoded pixels cannot equal the pattern that was written.
    add("u8 rgb JPEG YCbCr strips", Lossy, [](GeoTiffDesc& d) {
        d.samples = 3, d.width = 45, d.height = 38, d.rowsPerStrip = 16;
        d.compression = COMPRESSION_JPEG, d.photometric = PHOTOMETRIC_YCBCR;
    });

    // Tiles.
    add("u8 rgb tiled", Decoded, [](GeoTiffDesc& d) { d.samples = 3, d.height = 35, d.tiled = true; });
    add("u8 rgb tiled LZW", Decoded, [](GeoTiffDesc& d) {
        d.samples = 3, d.width = 70, d.height = 45, d.tiled = true, d.compression = COMPRESSION_LZW;
        d.tiepoint[3] = 7.0, d.tiepoint[4] = 47.0, d.scale[0] = d.scale[1] = 0.0025;
    });
    add("u8 rgb separate planes tiled", Decoded, [](GeoTiffDesc& d) {
        d.samples = 3, d.planar = 2, d.width = 40, d.height = 33, d.tiled = true;
    });
    add("u8 gray tiled LZW", Decoded, [](GeoTiffDesc& d) {
        d.width = 50, d.height = 20, d.tiled = true, d.compression = COMPRESSION_LZW;
    });
    add("i16 2 bands tiled big-endian", Decoded, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 16, d.sampleFormat = 2, d.bigEndian = true, d.width = 17, d.height = 18,
        d.tiled = true;
    });
    add("f32 2 bands tiled deflate", Decoded, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 32, d.sampleFormat = 3, d.width = 33, d.height = 17, d.tiled = true,
        d.compression = COMPRESSION_ADOBE_DEFLATE;
    });
    add("f32 3 separate planes tiled UTM 11N", Decoded, [](GeoTiffDesc& d) {
        d.samples = 3, d.bits = 32, d.sampleFormat = 3, d.planar = 2, d.width = 45, d.height = 38,
        d.tiled = true;
        utm(d, 32611, 300000, 4200000, 30);
    });
    // Stored south to north and/or east to west, as xarray and others write ascending
    // coordinates; rastdump delivers them north up.
    add("u8 rgb strips, south up", StoredCopy, [](GeoTiffDesc& d) { d.samples = 3, d.southUp = true; });
    add("u8 rgb several blocks of strips, south up and east to west", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 3, d.width = 301, d.height = 500, d.rowsPerStrip = 3, d.southUp = d.eastToWest = true;
    });
    add("i16 2 separate planes, east to west", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 2, d.bits = 16, d.sampleFormat = 2, d.planar = 2, d.eastToWest = true;
    });
    add("f32 one band LZW, south up, UTM 32S", Decoded, [](GeoTiffDesc& d) {
        d.bits = 32, d.sampleFormat = 3, d.compression = COMPRESSION_LZW, d.southUp = true;
        utm(d, 32732, 400000, 8000000, 10);
    });
    add("u16 3 bands tiled, south up and east to west", Decoded, [](GeoTiffDesc& d) {
        d.samples = 3, d.bits = 16, d.width = 40, d.height = 35, d.tiled = true, d.southUp = d.eastToWest = true;
    });
    add("u8 2 separate planes tiled deflate, south up", Decoded, [](GeoTiffDesc& d) {
        d.samples = 2, d.planar = 2, d.width = 33, d.height = 40, d.tiled = true, d.southUp = true,
        d.compression = COMPRESSION_ADOBE_DEFLATE;
    });
    add("u8 rgb transformation matrix, south up", StoredCopy, [](GeoTiffDesc& d) {
        d.samples = 3, d.useMatrix = true, d.southUp = true;
        // The same matrix as the north-up matrix layout; with southUp set, the writer stores the
        // rows reversed and georeferences them to match.
        const double m[16] = {0.5, 0, 0, 10, 0, -0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
        std::copy(m, m + 16, d.matrix);
    });
    add("u8 rgb JPEG YCbCr tiled", Lossy, [](GeoTiffDesc& d) {
        d.samples = 3, d.width = 45, d.height = 38, d.tiled = true;
        d.compression = COMPRESSION_JPEG, d.photometric = PHOTOMETRIC_YCBCR;
    });

    // Samples of other depths, which readers widen: 1-bit masks, 4-bit palettes, 12-bit sensor
    // data, half floats. Rows of packed samples end on a whole byte, in strips and in tiles.
    add("u1 mask strips, min-is-white", Decoded, [](GeoTiffDesc& d) { d.bits = 1, d.minIsWhite = true; });
    add("u1 2 bands tiled", Decoded, [](GeoTiffDesc& d) {
        d.bits = 1, d.samples = 2, d.width = 45, d.height = 38, d.tiled = true;
    });
    add("u2 rgb separate planes, south up", Decoded, [](GeoTiffDesc& d) {
        d.bits = 2, d.samples = 3, d.planar = 2, d.southUp = true;
    });
    // At 4 bits a 16-pixel tile row is 8 bytes. 40 x 35 needs 3 x 3 tiles.
    add("u4 palette tiled, east to west", Decoded, [](GeoTiffDesc& d) {
        d.bits = 4, d.photometric = PHOTOMETRIC_PALETTE, d.width = 40, d.height = 35, d.tiled = true,
        d.eastToWest = true;
    });
    // 37 pixels x 3 samples x 5 bits is 555 bits, padded to 70 bytes a row. Fill order 2 then
    // stores every one of those bytes bit-reversed.
    add("u5 rgb bit-reversed fill order", Decoded, [](GeoTiffDesc& d) { d.bits = 5, d.samples = 3, d.fillOrder = 2; });
    // 29 x 2 x 12 is 696 bits, exactly 87 bytes a row, so these rows need no padding.
    add("u12 2 bands big-endian LZW", Decoded, [](GeoTiffDesc& d) {
        d.bits = 12, d.samples = 2, d.bigEndian = true, d.compression = COMPRESSION_LZW, d.width = 29,
        d.height = 13, d.rowsPerStrip = 5;
    });
    add("u12 one band tiled deflate UTM 33N", Decoded, [](GeoTiffDesc& d) {
        d.bits = 12, d.width = 45, d.height = 38, d.tiled = true, d.compression = COMPRESSION_ADOBE_DEFLATE;
        utm(d, 32633, 500000, 5200000, 30);
    });
    add("u12 rgb several blocks of strips", Decoded, [](GeoTiffDesc& d) {
        d.bits = 12, d.samples = 3, d.width = 700, d.height = 500, d.rowsPerStrip = 3;
        // The same halved latitude step as the 700-row layout above, keeping 500 rows inside the
        // valid latitude range: 500 x 0.125 is 62.5 degrees south of 50.
        d.scale[1] = 0.125;
    });
    // 20-bit samples are delivered as 4 bytes each (see sampleBytes), with their low 20 bits set.
    add("u20 2 separate planes", Decoded, [](GeoTiffDesc& d) { d.bits = 20, d.samples = 2, d.planar = 2; });
    add("u24 one band big-endian", Decoded, [](GeoTiffDesc& d) { d.bits = 24, d.bigEndian = true; });
    // Half floats are delivered as 32-bit floats; predictor 3 is the floating-point predictor.
    add("f16 2 bands deflate with floating-point predictor", Decoded, [](GeoTiffDesc& d) {
        d.bits = 16, d.sampleFormat = 3, d.samples = 2, d.compression = COMPRESSION_ADOBE_DEFLATE, d.predictor = 3;
    });
    add("f16 one band big-endian tiled, south up", Decoded, [](GeoTiffDesc& d) {
        d.bits = 16, d.sampleFormat = 3, d.bigEndian = true, d.width = 40, d.height = 35, d.tiled = true,
        d.southUp = true;
    });
    // 24-bit floats are also delivered as 32-bit floats, and the pattern uses only values they
    // hold exactly.
    add("f24 2 bands big-endian", Decoded, [](GeoTiffDesc& d) {
        d.bits = 24, d.sampleFormat = 3, d.samples = 2, d.bigEndian = true;
    });
    return out;
}

} // namespace

// The function-local static is built once, on the first call, and C++ makes that initialization
// safe across threads. The returned reference stays valid for the rest of the program.
const std::vector<RasterLayout>& rasterLayouts()
{
    static const std::vector<RasterLayout> all = makeLayouts();
    return all;
}

} // namespace kit
