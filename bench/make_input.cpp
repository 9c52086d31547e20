// Writes a synthetic WGS 84 GeoTIFF of any size and layout for the benchmark: smooth terrain-like
// bands with a little noise, so that LZW compresses them about as well as real imagery.
#include <geo_normalize.h>
#include <geotiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The sample types the benchmark loads: each with its TIFF sample format and size.
enum Kind { U8, I16, U16, I32, F32, F64 };
struct SampleType {
    const char* name;
    Kind kind;
    uint16_t format;
    unsigned bytes;
};
// The table main looks argv[4] up in by name; a name that matches no entry leaves the type null,
// and main then prints the usage message.
const SampleType kTypes[] = {
    {"u8", U8, SAMPLEFORMAT_UINT, 1},    {"i16", I16, SAMPLEFORMAT_INT, 2},
    {"u16", U16, SAMPLEFORMAT_UINT, 2},  {"i32", I32, SAMPLEFORMAT_INT, 4},
    {"f32", F32, SAMPLEFORMAT_IEEEFP, 4}, {"f64", F64, SAMPLEFORMAT_IEEEFP, 8},
};

// Filled from the command line by main and read by every writer below; width, height and bands
// stay 0 until parsed and must end up nonzero.
struct Options {
    uint32_t width = 0, height = 0;
    uint16_t bands = 1;
    const SampleType* type = &kTypes[0];
    bool separate = false;
    bool lzw = false;
    uint32_t tile = 0;   // 0: strips
    bool southUp = false;   // rows stored south to north, as ascending latitudes are written
    std::string path;
};

// Exit status 2 marks bad arguments, apart from the 1 that main returns when a file cannot be
// created or written.
int usage(const char* argv0)
{
    std::fprintf(stderr,
                 "Usage: %s WIDTH HEIGHT BANDS u8|i16|u16|i32|f32|f64 contig|separate none|lzw strips|TILESIZE "
                 "[southup] out.tif\n",
                 argv0);
    return 2;
}

// Mixes the coordinates and the band into 32 bits with unsigned wraparound; Pattern::value uses
// only the low two bits.
uint32_t hash(uint32_t x, uint32_t y, uint32_t b)
{
    uint32_t h = x * 374761393u + y * 668265263u + b * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Sample value of band b at (x, y); columns and rows use precomputed waves.
struct Pattern {
    std::vector<float> col, row;
    // One float per column and one per row are computed ahead, so each sample costs two lookups
    // rather than four sines; col stays within about ±85 and row within about ±70.
    explicit Pattern(const Options& o) : col(o.width), row(o.height)
    {
        for (uint32_t x = 0; x < o.width; ++x)
            col[x] = 60.0f * std::sin(x / 97.0f) + 25.0f * std::sin(x / 23.0f);
        for (uint32_t y = 0; y < o.height; ++y)
            row[y] = 50.0f * std::cos(y / 131.0f) + 20.0f * std::cos(y / 37.0f);
    }
    int value(uint32_t x, uint32_t y, uint32_t b) const
    {
        // Each band sits 40 above the previous one, and the noise (0 to 3) is shared by four
        // neighbouring columns because x is shifted right by 2. Example: col 10, row -5, band 2,
        // noise 3 gives 10 - 5 + 80 + 3 = 88.
        return static_cast<int>(col[x] + row[y]) + static_cast<int>(b * 40) +
               static_cast<int>(hash(x >> 2, y, b) & 3);
    }
};

template <typename T>
void put(T v, uint8_t* out)
{
    // memcpy stores the sample in host byte order at any byte offset, with no alignment needed.
    std::memcpy(out, &v, sizeof v);
}

// The sample of value `v` (a small integer) in `kind`, spread over the type's range; 0 outside
// the image.
void store(Kind kind, int v, bool inside, uint8_t* out)
{
    // Each type scales and shifts v linearly; v = 100 gives i16 -300, u16 22100, i32 391900, f32
    // -3.0 and f64 -0.3.
    switch (kind) {
    case U8: put(static_cast<uint8_t>(inside ? v : 0), out); break;
    case I16: put(static_cast<int16_t>(inside ? v * 37 - 4000 : 0), out); break;
    case U16: put(static_cast<uint16_t>(inside ? v * 211 + 1000 : 0), out); break;
    case I32: put(static_cast<int32_t>(inside ? v * 7919 - 400000 : 0), out); break;
    case F32: put(inside ? float(v) * 0.37f - 40.0f : 0.0f, out); break;
    case F64: put(inside ? v * 0.037 - 4.0 : 0.0, out); break;
    }
}

// Fills `rows` rows of `cols` columns starting at (x0, y0), pixel-interleaved over `bands`
// (or one band `only` when only >= 0), into buf with the given row pitch in samples.
void fill(const Options& o, const Pattern& p, uint8_t* buf, uint32_t x0, uint32_t y0, uint32_t cols,
          uint32_t rows, uint64_t pitch, int only)
{
    // With one band requested, each pixel holds a single sample, so consecutive columns are one
    // sample apart; otherwise they are `bands` samples apart.
    const uint16_t perPixel = only >= 0 ? 1 : o.bands;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            for (uint16_t k = 0; k < perPixel; ++k) {
                const uint32_t band = only >= 0 ? static_cast<uint32_t>(only) : k;
                // i counts samples, not bytes, and pitch is one row in samples. Example: three
                // contiguous bands with pitch 3000 and r=1, c=2, k=1 give 3000 + 6 + 1 = 3007.
                const uint64_t i = r * pitch + uint64_t(c) * perPixel + k;
                // Only edge tiles reach past the image's width or height; their outside samples
                // become 0, so the whole tile buffer is still written.
                const bool inside = x0 + c < o.width && y0 + r < o.height;
                store(o.type->kind, inside ? p.value(x0 + c, y0 + r, band) : 0, inside,
                      buf + i * o.type->bytes);
            }
        }
    }
}

// The tags of the layout asked for; the rows per strip (0 for tiles).
uint32_t writeTags(TIFF* tif, const Options& o)
{
    const unsigned bps = o.type->bytes;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, o.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, o.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, o.bands);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps * 8);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, o.type->format);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, o.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.bands == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // Every sample beyond the one MINISBLACK declares is listed as an extra sample, so four bands
    // give three entries.
    if (o.bands != 3 && o.bands > 1) {
        std::vector<uint16_t> extra(o.bands - 1, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, o.lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    // Bytes of one row within one plane. Example: width 1000 with three contiguous u16 bands gives
    // 6000, so 8192 / 6000 yields 1 row per strip; width 100 with one u8 band yields 81.
    const uint64_t line = uint64_t(o.width) * (o.separate ? 1 : o.bands) * bps;
    // Strips of about 8 KiB as the common writers make them, at least one row.
    const uint32_t rowsPerStrip = o.tile ? 0 : static_cast<uint32_t>(std::max<uint64_t>(1, 8192 / line));
    if (o.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, o.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, o.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }
    // Tiles get 0, which writePixels never uses because it branches on o.tile first.
    return rowsPerStrip;
}

void writeGeoreferencing(TIFF* tif, const Options& o)
{
    if (o.southUp) {
        // y grows with the row: a transformation matrix, as GDAL writes such rasters.
        const double matrix[16] = {0.001, 0, 0, -20.0, 0, 0.001, 0, 60.0 - 0.001 * o.height, 0, 0, 0, 0, 0, 0, 0, 1};
        TIFFSetField(tif, TIFFTAG_GEOTRANSMATRIX, 16, matrix);
    } else {
        // Pixel (0,0) is tied to longitude -20, latitude 60, and each row lies 0.001 degrees south
        // of the one before.
        const double tiepoint[6] = {0, 0, 0, -20.0, 60.0, 0};
        const double scale[3] = {0.001, 0.001, 0};
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiepoint);
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    }
    // The geokeys go through the same TIFF handle and must be written before main closes the file.
    GTIF* gtif = GTIFNew(tif);
    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, GCS_WGS_84);
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
}

bool writePixels(TIFF* tif, const Options& o, uint32_t rowsPerStrip)
{
    const unsigned bps = o.type->bytes;
    // Separate layout has one plane per band, each plane holding one sample per pixel; contiguous
    // layout has a single plane carrying all bands.
    const uint16_t planes = o.separate ? o.bands : 1;
    const uint16_t perPixel = o.separate ? 1 : o.bands;
    const uint64_t line = uint64_t(o.width) * perPixel * bps;
    const Pattern pattern(o);
    bool ok = true;
    if (o.tile) {
        // One buffer, sized by libtiff for one tile of one plane, is reused for every tile.
        std::vector<uint8_t> buf(static_cast<size_t>(TIFFTileSize64(tif)));
        for (uint16_t p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < o.height && ok; y += o.tile)
                for (uint32_t x = 0; x < o.width && ok; x += o.tile) {
                    fill(o, pattern, buf.data(), x, y, o.tile, o.tile, uint64_t(o.tile) * perPixel,
                         o.separate ? p : -1);
                    // TIFFComputeTile turns the tile's pixel origin and plane into the index
                    // libtiff writes it at.
                    ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, p), buf.data(),
                                              static_cast<tmsize_t>(buf.size())) >= 0;
                }
    } else {
        // Sized for a full strip; only the last strip of each plane may use fewer rows.
        std::vector<uint8_t> buf(static_cast<size_t>(line * rowsPerStrip));
        // The strip index keeps counting across planes, so plane 1's strips follow all of plane
        // 0's.
        uint32_t strip = 0;
        for (uint16_t p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < o.height && ok; y += rowsPerStrip, ++strip) {
                // Example: height 100 at 81 rows per strip leaves 19 rows for the second strip.
                const uint32_t rows = std::min(rowsPerStrip, o.height - y);
                fill(o, pattern, buf.data(), 0, y, o.width, rows, uint64_t(o.width) * perPixel,
                     o.separate ? p : -1);
                ok = TIFFWriteEncodedStrip(tif, strip, buf.data(), static_cast<tmsize_t>(line * rows)) >= 0;
            }
    }
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    // Nine arguments, or ten only when argv[8] is "southup"; in both cases the output path is the
    // last argument.
    if (argc != 9 && !(argc == 10 && std::strcmp(argv[8], "southup") == 0))
        return usage(argv[0]);
    Options o;
    o.southUp = argc == 10;
    o.width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    o.height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    o.bands = static_cast<uint16_t>(std::strtoul(argv[3], nullptr, 10));
    // Cleared so that an unknown type name leaves it null and fails the check below.
    o.type = nullptr;
    for (const SampleType& t : kTypes)
        if (std::strcmp(argv[4], t.name) == 0)
            o.type = &t;
    o.separate = std::strcmp(argv[5], "separate") == 0;
    o.lzw = std::strcmp(argv[6], "lzw") == 0;
    // A word that is neither "strips" nor a number parses to 0 and so also gives strips.
    o.tile = std::strcmp(argv[7], "strips") == 0 ? 0 : static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10));
    o.path = argv[argc - 1];
    // strtoul returns 0 for non-numbers, so a non-numeric width, height or band count also ends in
    // the usage message.
    if (o.width == 0 || o.height == 0 || o.bands == 0 || !o.type)
        return usage(argv[0]);

    TIFF* tif = XTIFFOpen(o.path.c_str(), "w");
    if (!tif) {
        std::fprintf(stderr, "cannot create %s\n", o.path.c_str());
        return 1;
    }
    const uint32_t rowsPerStrip = writeTags(tif, o);
    writeGeoreferencing(tif, o);
    const bool ok = writePixels(tif, o, rowsPerStrip);
    // Closing comes before the failure report, so libtiff finishes the file either way.
    XTIFFClose(tif);
    if (!ok) {
        std::fprintf(stderr, "libtiff refused to write %s\n", o.path.c_str());
        return 1;
    }
    return 0;
}
