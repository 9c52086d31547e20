// Writes GeoTIFFs the way GDAL writes them, for the differential check against GDAL: rasters
// stored south to north and east to west, PixelIsPoint, internal masks, JPEG-compressed YCbCr,
// sparse files with and without nodata, and georeferencing tags added beside GDAL's that agree
// with them or not; web Mercator and other coordinate systems as ESRI software spells them;
// nodata in the spellings of old Windows builds and in an .aux.xml; georeferencing in an
// .aux.xml or a world file; coordinate systems in US survey feet and international feet. In
// <dir>/samples, samples of the depths GDAL writes besides whole types (NBITS): 1-bit masks,
// packed colours and palettes, 12-, 20- and 24-bit integers and 16-bit floats, which rastdump
// must accept as GDAL does.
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
#include <limits>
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

void move(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw std::runtime_error("cannot move " + from + " to " + to);
}

// One band of bytes holding every value from 0 to 250, and one of floats with infinities, NaN
// and -9999 among them, so that nodata values mark pixels.
kit::GeoTiffDesc byteSource()
{
    kit::GeoTiffDesc s;
    s.width = 64, s.height = 48, s.rowsPerStrip = 48;
    for (uint32_t i = 0; i < s.width * s.height; ++i)
        s.pixels += static_cast<char>(i % 251);
    return s;
}

kit::GeoTiffDesc floatSource()
{
    kit::GeoTiffDesc s;
    s.width = 64, s.height = 48, s.rowsPerStrip = 48, s.bits = 32, s.sampleFormat = 3;
    for (uint32_t i = 0; i < s.width * s.height; ++i) {
        const float v = i % 97 == 0   ? -std::numeric_limits<float>::infinity()
                        : i % 89 == 0 ? std::numeric_limits<float>::infinity()
                        : i % 83 == 0 ? std::numeric_limits<float>::quiet_NaN()
                        : i % 79 == 0 ? 1.0f
                                      : static_cast<float>(i) * 0.25f - 300;
        s.pixels.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return s;
}

// The packed depths GDAL writes, from the three-band source `rgb`, the one-band `bytes` (0 to
// 250) and `palette` (0 to 15 with a colour table).
void writePackedSamples(const std::string& dir, const std::string& rgb, const std::string& bytes,
                        const std::string& palette)
{
    const std::vector<std::string> place = with(kGeographic, kNorthUp);
    const struct {
        const char* name;
        const std::string& source;
        std::vector<std::string> options;
    } kPacked[] = {
        {"nbits-1-mask", bytes, {"-scale", "0", "250", "0", "1", "-co", "NBITS=1"}},
        {"nbits-1-min-is-white-tiled",
         bytes, {"-scale", "0", "250", "0", "1", "-co", "NBITS=1", "-co", "PHOTOMETRIC=MINISWHITE", "-co", "TILED=YES",
                 "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16"}},
        {"nbits-2-rgb-band-interleaved", rgb, {"-scale", "0", "255", "0", "3", "-co", "NBITS=2", "-co", "INTERLEAVE=BAND"}},
        {"nbits-4-palette", palette, {"-co", "NBITS=4"}},
        {"nbits-4-rgb-lzw-nodata-15", rgb, {"-scale", "0", "255", "0", "15", "-co", "NBITS=4", "-co", "COMPRESS=LZW",
                                            "-a_nodata", "15"}},
        {"nbits-4-min-is-white", bytes, {"-scale", "0", "250", "0", "15", "-co", "NBITS=4", "-co", "PHOTOMETRIC=MINISWHITE"}},
        {"nbits-7-deflate", bytes, {"-scale", "0", "250", "0", "127", "-co", "NBITS=7", "-co", "COMPRESS=DEFLATE"}},
        {"nbits-12-uint16-tiled-lzw", rgb, {"-ot", "UInt16", "-scale", "0", "255", "0", "4095", "-co", "NBITS=12", "-co",
                                            "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16", "-co",
                                            "COMPRESS=LZW"}},
        {"nbits-12-uint16-nodata-4095", bytes, {"-ot", "UInt16", "-scale", "0", "250", "0", "4095", "-co", "NBITS=12",
                                                "-a_nodata", "4095"}},
        {"nbits-20-uint32-band-interleaved", rgb, {"-ot", "UInt32", "-scale", "0", "255", "0", "1048575", "-co",
                                                   "NBITS=20", "-co", "INTERLEAVE=BAND"}},
        {"nbits-24-uint32", bytes, {"-ot", "UInt32", "-scale", "0", "250", "0", "16777215", "-co", "NBITS=24"}},
        {"nbits-16-float32-predictor-3", bytes, {"-ot", "Float32", "-scale", "0", "250", "-1000", "1000", "-co",
                                                 "NBITS=16", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=3"}},
        {"nbits-16-float32-tiled-nodata", rgb, {"-ot", "Float32", "-scale", "0", "255", "-1", "1", "-co", "NBITS=16",
                                                "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16",
                                                "-a_nodata", "-1"}},
    };
    for (const auto& f : kPacked)
        translate(with(f.options, place), f.source, dir + "/" + f.name + ".tif");
}

// ESRI's WKT of web Mercator, as a .prj file beside a raster holds it.
const char kWebMercatorPrj[] =
    "PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
    "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
    "0.0174532925199433]],PROJECTION[\"Mercator_Auxiliary_Sphere\"],PARAMETER[\"False_Easting\",0.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0],PARAMETER[\"Standard_Parallel_1\","
    "0.0],PARAMETER[\"Auxiliary_Sphere_Type\",0.0],UNIT[\"Meter\",1.0]]";

// Coordinate systems GDAL writes as user-defined keys with an ESRI PE string, nodata as other
// software spells it, and georeferencing and nodata beside the GeoTIFF.
void writeGdalReadings(const std::string& dir, const std::string& scratch)
{
    const std::string bytes = scratch + "/bytes.tif", floats = scratch + "/floats.tif";
    kit::writeGeoTiff(bytes, byteSource());
    kit::writeGeoTiff(floats, floatSource());
    const std::vector<std::string> metres = {"-a_ullr", "1000000", "6000000", "1064000", "5952000"};
    const std::string prj = scratch + "/web-mercator.prj";
    kit::writeFile(prj, kWebMercatorPrj);
    const struct {
        const char* name;
        std::vector<std::string> srs;
    } kEsri[] = {
        {"web-mercator-esri-102100", {"-a_srs", "ESRI:102100"}},
        {"web-mercator-esri-102113", {"-a_srs", "ESRI:102113"}},
        {"web-mercator-prj-wkt", {"-a_srs", prj}},
        {"web-mercator-proj-nadgrids",
         {"-a_srs", "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m "
                    "+nadgrids=@null +wktext +no_defs"}},
        {"web-mercator-epsg-3857-esri-pe", {"-a_srs", "EPSG:3857", "-co", "GEOTIFF_KEYS_FLAVOR=ESRI_PE"}},
        {"mollweide-esri-54009", {"-a_srs", "ESRI:54009"}},
        {"gall-stereographic-esri-54016", {"-a_srs", "ESRI:54016"}},
    };
    for (const auto& e : kEsri)
        translate(with(e.srs, metres), bytes, dir + "/" + e.name + ".tif");

    // State Plane and national grids in US survey feet and international feet, and a
    // user-defined system in feet: the grid holds them in metres. Each is warped from WGS 84
    // over its own area, with GDAL's geotransform in feet.
    const struct {
        const char* name;
        const char* srs;
        double west, north;
    } kFeet[] = {
        {"feet-us-new-york-long-island-2263", "EPSG:2263", -74.2, 40.9},
        {"feet-us-california-5-2229", "EPSG:2229", -118.6, 34.4},
        {"feet-us-2011-connecticut-6434", "EPSG:6434", -72.9, 41.7},
        {"feet-us-harn-washington-north-2926", "EPSG:2926", -122.5, 48.2},
        {"feet-international-arizona-east-2222", "EPSG:2222", -110.3, 33.9},
        {"feet-us-user-defined-tm",
         "+proj=tmerc +lat_0=31 +lon_0=-110.166666666667 +k=0.9999 +x_0=213360 +y_0=0 +datum=NAD83 +units=us-ft",
         -110.5, 32.5},
    };
    for (const auto& f : kFeet) {
        const std::string from = scratch + "/" + f.name + "-source.tif";
        translate(with(kGeographic, {"-a_ullr", std::to_string(f.west), std::to_string(f.north),
                                     std::to_string(f.west + 0.32), std::to_string(f.north - 0.24)}),
                  bytes, from);
        const auto r = kit::gdalWarp({"-t_srs", f.srs, "-ts", "64", "48"}, from, dir + "/" + f.name + ".tif");
        if (r.status != 0)
            throw std::runtime_error(std::string("gdalwarp ") + f.name + ": " + r.err);
    }

    const struct {
        const char* name;
        bool floats;
        const char* written;   // by GDAL
        const char* spelled;   // as the tag then holds it
    } kNodata[] = {
        {"nodata-msvc-minus-inf", true, "-inf", "-1.#INF"},
        {"nodata-msvc-plus-inf", true, "inf", "1.#INF"},
        {"nodata-msvc-qnan", true, "nan", "1.#QNAN"},
        {"nodata-msvc-minus-ind", true, "nan", "-1.#IND"},
        {"nodata-msvc-plus-ind", true, "1", "1.#IND"},
        {"nodata-fraction-on-bytes", false, "200", "200.7"},
        {"nodata-decimal-comma-on-bytes", false, "12", "12,5"},
        {"nodata-outside-bytes", false, "250", "300"},
    };
    for (const auto& n : kNodata) {
        const std::string path = dir + "/" + n.name + ".tif";
        translate(with(with(kGeographic, kNorthUp), {"-a_nodata", n.written}), n.floats ? floats : bytes, path);
        kit::setNodataTag(path, n.spelled);
    }

    // GDAL keeps georeferencing and nodata a TIFF profile has no tags for in an .aux.xml, which
    // it reads in place of the GeoTIFF's own: taken whole from one written so.
    auto auxXml = [&](const std::vector<std::string>& options, const std::string& to) {
        const std::string baseline = scratch + "/baseline.tif";
        translate(with({"-co", "PROFILE=BASELINE"}, options), bytes, baseline);
        move(baseline + ".aux.xml", to + ".aux.xml");
    };
    const std::vector<std::string> utm = {"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200000", "506400", "5195200"};
    translate(with({"-co", "PROFILE=BASELINE", "-a_nodata", "7"}, utm), bytes, dir + "/aux-xml-baseline.tif");
    translate(with(with(kGeographic, kNorthUp), {"-co", "PROFILE=GeoTIFF", "-a_nodata", "9"}), bytes,
              dir + "/aux-xml-nodata.tif");
    translate(with(with(kGeographic, kNorthUp), {"-a_nodata", "250"}), bytes, dir + "/aux-xml-over-tags.tif");
    auxXml(with(kGeographic, {"-a_ullr", "20", "60", "20.64", "59.52", "-a_nodata", "7"}),
           dir + "/aux-xml-over-tags.tif");
    translate(with(kGeographic, kNorthUp), bytes, dir + "/aux-xml-srs-over-keys.tif");
    auxXml(utm, dir + "/aux-xml-srs-over-keys.tif");

    // A world file, which GDAL reads where the GeoTIFF has keys but no georeferencing tags.
    const std::string world = dir + "/world-file.tif";
    translate(with(utm, {"-co", "TFW=YES"}), bytes, world);
    kit::setDoublesTag(world, TIFFTAG_GEOPIXELSCALE, {});
    kit::setDoublesTag(world, TIFFTAG_GEOTIEPOINTS, {});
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
        kit::ScopedTempDir scratch;
        writeGdalReadings(dir, scratch.path());
        kit::GeoTiffDesc palette = byteSource();
        palette.photometric = PHOTOMETRIC_PALETTE;
        for (char& c : palette.pixels)   // the indices a 4-bit palette holds
            c = static_cast<char>(static_cast<uint8_t>(c) % 16);
        kit::writeGeoTiff(scratch.file("palette.tif"), palette);
        ::mkdir((dir + "/samples").c_str(), 0755);
        writePackedSamples(dir + "/samples", src, scratch.file("bytes.tif"), scratch.file("palette.tif"));
        std::remove(src.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
