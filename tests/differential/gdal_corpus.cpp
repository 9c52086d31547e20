// Writes GeoTIFFs the way GDAL writes them, for the differential check against GDAL: rasters
// stored south to north and east to west, PixelIsPoint, internal masks, JPEG-compressed YCbCr,
// sparse files with and without nodata, and georeferencing tags added beside GDAL's that agree
// with them or not.
//   gdal_corpus <dir>
// Exits 77 when GDAL's programs are missing.

#include "files.h"
#include "gdal.h"
#include "geotiff_fixture.h"
#include "programs.h"

#include <xtiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kGeographic = {"-a_srs", "EPSG:4326"};
const std::vector<std::string> kNorthUp = {"-a_ullr", "10", "50", "10.64", "49.52"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// gdal_translate options of each file, from a 64 x 48 three-band source.
const struct {
    const char* name;
    std::vector<std::string> options;
} kFiles[] = {
    {"north-up", with(kGeographic, kNorthUp)},
    {"south-up", with(kGeographic, {"-a_ullr", "10", "49.52", "10.64", "50"})},
    {"east-to-west", with(kGeographic, {"-a_ullr", "10.64", "50", "10", "49.52"})},
    {"south-up-east-to-west-tiled-deflate",
     with(kGeographic, {"-a_ullr", "10.64", "49.52", "10", "50", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16",
                        "-co", "BLOCKYSIZE=16", "-co", "COMPRESS=DEFLATE"})},
    {"south-up-utm-33s", {"-a_srs", "EPSG:32733", "-a_ullr", "500000", "7000000", "500960", "7000720"}},
    {"utm-33n-lzw", {"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200720", "500960", "5200000", "-co",
                     "COMPRESS=LZW"}},
    {"point", with(with(kGeographic, kNorthUp), {"-mo", "AREA_OR_POINT=Point"})},
    {"point-utm-33n", {"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200720", "500960", "5200000", "-mo",
                       "AREA_OR_POINT=Point"}},
    {"point-south-up", with(kGeographic, {"-a_ullr", "-180", "-90", "180", "90", "-mo", "AREA_OR_POINT=Point"})},
    {"internal-mask", with(with(kGeographic, kNorthUp), {"--config", "GDAL_TIFF_INTERNAL_MASK", "YES", "-mask", "1"})},
    {"jpeg-ycbcr", with(with(kGeographic, kNorthUp), {"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR"})},
    {"jpeg-ycbcr-tiled-mask",
     with(with(kGeographic, kNorthUp), {"-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR", "-co", "TILED=YES",
                                         "--config", "GDAL_TIFF_INTERNAL_MASK", "YES", "-mask", "2"})},
};

// gdalwarp options of sparse files: the source warped into a larger extent, whose blocks outside
// it SPARSE_OK leaves out of the file.
const std::vector<std::string> kSparse = {"-te", "0", "30", "50", "60", "-tr", "0.5", "0.25", "-co", "SPARSE_OK=TRUE"};
const std::vector<std::string> kTiles16 = {"-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16"};
const struct {
    const char* name;
    std::vector<std::string> options;
} kSparseFiles[] = {
    {"sparse-byte-tiles-nodata-255", with(with(kSparse, kTiles16), {"-dstnodata", "255"})},
    {"sparse-float32-strips-nodata-nan", with(kSparse, {"-ot", "Float32", "-dstnodata", "nan", "-co", "BLOCKYSIZE=8"})},
    {"sparse-float32-strips-nodata-9999",
     with(kSparse, {"-ot", "Float32", "-dstnodata", "-9999", "-co", "BLOCKYSIZE=8"})},
    {"sparse-int16-lzw-tiles-nodata-1",
     with(with(kSparse, kTiles16), {"-ot", "Int16", "-dstnodata", "-1", "-co", "COMPRESS=LZW"})},
    {"sparse-uint16-strips-no-nodata", with(kSparse, {"-ot", "UInt16", "-co", "BLOCKYSIZE=8"})},
    {"sparse-band-separate-nodata-65535",
     with(kSparse, {"-ot", "UInt16", "-dstnodata", "65535", "-co", "INTERLEAVE=BAND", "-co", "BLOCKYSIZE=8"})},
};

void translate(const std::vector<std::string>& options, const std::string& from, const std::string& to)
{
    const auto r = kit::gdalTranslate(options, from, to);
    if (r.status != 0)
        throw std::runtime_error("gdal_translate " + to + ": " + r.err);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    if (!kit::haveGdal()) {
        std::fprintf(stderr, "gdal_translate not found (Debian package gdal-bin)\n");
        return 77;
    }
    const std::string dir = argv[1];
    try {
        ::mkdir(dir.c_str(), 0755);
        kit::GeoTiffDesc source;
        source.width = 64, source.height = 48, source.samples = 3, source.rowsPerStrip = 48;
        const std::string src = dir + "/.source.tif";
        kit::writeGeoTiff(src, source);
        for (const auto& f : kFiles)
            translate(f.options, src, dir + "/" + f.name + ".tif");
        for (const auto& f : kSparseFiles) {
            const std::string name = dir + "/" + f.name + ".tif";
            const auto r = kit::gdalWarp(f.options, src, name);
            if (r.status != 0)
                throw std::runtime_error("gdalwarp " + name + ": " + r.err);
            const std::vector<uint64_t> offsets = kit::blockOffsets(name);
            if (std::find(offsets.begin(), offsets.end(), 0u) == offsets.end())
                throw std::runtime_error(name + " leaves no block out");
        }

        // Tags GDAL does not write together: a transformation matrix beside its tiepoint and
        // pixel scale, agreeing with them or three pixels away.
        for (double shift : {0.0, 3.0}) {
            const std::string name = dir + (shift == 0 ? "/matrix-agreeing.tif" : "/matrix-conflicting.tif");
            translate(with(kGeographic, kNorthUp), src, name);
            kit::setDoublesTag(name, TIFFTAG_GEOTRANSMATRIX,
                               {0.01, 0, 0, 10 + shift * 0.01, 0, -0.01, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1});
        }
        std::remove(src.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
