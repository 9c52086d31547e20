// Writes the demo GeoTIFF: a synthetic shaded-relief image of 640 x 400 pixels in three 8-bit
// bands on WGS 84 geographic coordinates, tiled and LZW-compressed as most GeoTIFFs are today.
#include <geo_normalize.h>
#include <geotiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Tiles of 128 give 5 across and 4 down, 20 in all; the last row of tiles holds only 400 - 384 =
// 16 image rows. At 1/400 degree per pixel the image spans 640 / 400 = 1.6 degrees east of 7 E and
// 1.0 degree south of 47 N.
const unsigned kWidth = 640, kHeight = 400, kTile = 128;
const double kWest = 7.0, kNorth = 47.0, kStep = 1.0 / 400;   // degrees per pixel

// Hashes an integer lattice point to [0, 1] with wrapping unsigned multiplies and xor-shifts,
// keeping the low 16 bits over 65535; a point always gets the same value, so every run writes the
// same image.
double lattice(int x, int y)
{
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

// Smoothly interpolated lattice noise in [0, 1].
double noise(double x, double y)
{
    // Uses floor, not a cast, because height passes negative coordinates (y * freq - 9.1 *
    // octave); x = -0.25 gives ix = -1 and fx = 0.75, where a cast would give 0 and -0.25.
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    double fx = x - ix, fy = y - iy;
    // The weight 3f² - 2f³ is 0 at f = 0 and 1 at f = 1 with zero slope at both, so neighbouring
    // cells meet without a crease; f = 0.5 gives 0.5.
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double a = lattice(ix, iy), b = lattice(ix + 1, iy);
    double c = lattice(ix, iy + 1), d = lattice(ix + 1, iy + 1);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Terrain height in metres: fractal noise, flattened in the valleys, highest in the east.
double height(double x, double y)
{
    // Six octaves, each at half the amplitude and 2.1 times the frequency; norm sums the
    // amplitudes (1 + 0.5 + ... + 1/32 = 1.96875), so z / norm stays in [0, 1].
    double z = 0, amp = 1, freq = 3, norm = 0;
    for (int octave = 0; octave < 6; ++octave) {
        z += amp * noise(x * freq + 17.3 * octave, y * freq - 9.1 * octave);
        norm += amp;
        amp *= 0.5;
        freq *= 2.1;
    }
    // z / norm of 0.3 or less gives 0, a flat 200 m, and 0.7 or more gives 1; the factor grows
    // from 0.6 at x = 0 to 1.2 at x = 1, so heights reach about 3800 * 1.2 + 200 = 4760 m.
    double v = std::clamp((z / norm - 0.3) * 2.5, 0.0, 1.0);
    return 3800 * v * v * (0.6 + 0.6 * x) + 200;
}

unsigned char clamp8(double v)
{
    // Clamps, then truncates: 300 gives 255, -4 gives 0, 12.9 gives 12.
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The scene: a shaded relief coloured by height.
std::vector<unsigned char> shadedRelief()
{
    std::vector<unsigned char> rgb(size_t(kWidth) * kHeight * 3);
    for (unsigned r = 0; r < kHeight; ++r) {
        for (unsigned c = 0; c < kWidth; ++c) {
            // y works out to r * 1.6 / kWidth, that is r / 400, so the bottom row reaches y ≈ 1 as
            // the right column reaches x ≈ 1.
            double x = double(c) / kWidth, y = double(r) / kHeight * kHeight / kWidth * 1.6;
            double z = height(x, y);
            // Forward differences 0.0015 apart, so each pixel costs three height calls.
            double dzdx = height(x + 0.0015, y) - z, dzdy = height(x, y + 0.0015) - z;
            // tanh keeps the shade within (0.25, 1.25); level ground gives 0.75.
            double shade = 0.75 + 0.5 * std::tanh((-dzdx - dzdy) / 90);   // light from the north-west
            // The two colour ramps meet at t = 0.5 (1700 m) with (160, 150, 70) from either side,
            // and at t = 1 all three reach 255.
            double t = std::min(1.0, z / 3400);
            // Green lowlands, brown slopes, white peaks.
            double cr = t < 0.5 ? 60 + 200 * t : 160 + 190 * (t - 0.5);
            double cg = t < 0.5 ? 120 + 60 * t : 150 + 210 * (t - 0.5);
            double cb = t < 0.5 ? 50 + 40 * t : 70 + 370 * (t - 0.5);
            unsigned char* px = &rgb[(size_t(r) * kWidth + c) * 3];
            px[0] = clamp8(cr * shade);
            px[1] = clamp8(cg * shade);
            px[2] = clamp8(cb * shade);
        }
    }
    return rgb;
}

// A tiled, LZW-compressed RGB GeoTIFF on WGS 84, as GIS software writes it.
void writeTags(TIFF* tif)
{
    // Every tag goes in before writeTiles writes the first tile.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    // Raster point (0, 0) is tied to (kWest, kNorth); with GeoTIFF's pixel scale counting rows
    // southward, pixel (c, r) begins at 7 + c/400 E, 47 - r/400 N.
    double tie[6] = {0, 0, 0, kWest, kNorth, 0};
    double scale[3] = {kStep, kStep, 0};
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
    GTIF* gtif = GTIFNew(tif);
    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, GCS_WGS_84);
    GTIFWriteKeys(gtif);
    GTIFFree(gtif);
}

bool writeTiles(TIFF* tif, const std::vector<unsigned char>& rgb)
{
    // Edge tiles stay full size: the buffer is zeroed for each tile, so the part past the image
    // holds zeros and never the previous tile's pixels.
    std::vector<unsigned char> tile(size_t(kTile) * kTile * 3);
    for (unsigned ty = 0; ty < kHeight; ty += kTile) {
        for (unsigned tx = 0; tx < kWidth; tx += kTile) {
            std::fill(tile.begin(), tile.end(), 0);
            for (unsigned r = 0; r < kTile && ty + r < kHeight; ++r)
                for (unsigned c = 0; c < kTile && tx + c < kWidth; ++c)
                    for (unsigned b = 0; b < 3; ++b)
                        tile[(size_t(r) * kTile + c) * 3 + b] = rgb[((size_t(ty + r) * kWidth) + tx + c) * 3 + b];
            // tx and ty are pixel coordinates, from which libtiff finds the tile; it returns -1 on
            // failure.
            if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        // Returning -1 gives the exit status 255.
        std::printf("Usage: %s output.tif\n", argc > 0 ? argv[0] : "make_sample");
        return -1;
    }
    const std::vector<unsigned char> rgb = shadedRelief();
    TIFF* tif = XTIFFOpen(argv[1], "w");
    if (!tif) {
        std::printf("Failed to create \"%s\".\n", argv[1]);
        return -1;
    }
    writeTags(tif);
    const bool ok = writeTiles(tif, rgb);
    // The file is closed on both paths before a failure is reported.
    XTIFFClose(tif);
    if (!ok) {
        std::printf("Failed to write \"%s\".\n", argv[1]);
        return -1;
    }
    return 0;
}
