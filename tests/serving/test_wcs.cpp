// Grids served by a real Web Coverage Service as their GeoTIFFs are. GDAL writes a GeoTIFF in
// each kind of coordinate system a grid holds; both programs make a grid of it in each corner
// convention, one DEFLATE-compressed in tiles and one split into a set of grids served as one
// coverage; the README's "Serving it" recipe, taken from the README when the test runs, makes
// their MapServer layers with gridinfo and the map that serves them. mapserv (Debian's
// cgi-mapserver) runs as a CGI program from the command line, and every request on a grid is
// compared with the same request on its GeoTIFF, served by the same map with a layer this test
// writes from GDAL's reading of the GeoTIFF: GetCapabilities and DescribeCoverage (extent, size,
// CRS, nil value) alike, GetCoverage (whole, a part, reprojected to EPSG:4326) with no pixel
// apart and the geotransform within a millionth of a pixel; the whole coverage holds the
// GeoTIFF's own samples.
#include "doc_blocks.h"
#include "files.h"
#include "gdal.h"
#include "geotiff_fixture.h"
#include "metadata.h"
#include "programs.h"

#include <gtest/gtest.h>
#include <xtiffio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <sys/stat.h>

using kit::runProgram;
using kit::ScopedTempDir;

namespace {

const std::string kReadme = std::string(SOURCE_DIR) + "/README.md";
// The recipe's directory, which stands for the test's own.
const std::string kRecipeDir = "/srv/grids/";

const int kWidth = 80, kHeight = 70;

// The rasters served: their samples, as GeoTiffDesc holds them, and how MapServer serves them.
enum class Raster {
    ColumnsRows,   // 16-bit unsigned, two bands: each pixel's column and row
    Rgb,           // 8-bit unsigned, three bands, pixel-interleaved
    Dem,           // 32-bit float with a nodata value
    Signed16,      // 16-bit signed with a nodata value
};

struct RasterKind {
    Raster raster;
    int bands;
    const char* imageMode;
    const char* nodata;   // "" for none
};

const RasterKind kKinds[] = {
    {Raster::ColumnsRows, 2, "FLOAT32", ""},
    {Raster::Rgb, 3, "BYTE", ""},
    {Raster::Dem, 1, "FLOAT32", "-9999"},
    {Raster::Signed16, 1, "INT16", "-32768"},
};

const RasterKind& kindOf(Raster r)
{
    return *std::find_if(std::begin(kKinds), std::end(kKinds), [r](const RasterKind& k) { return k.raster == r; });
}

template <typename T>
void put(std::string& bytes, T v)
{
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A corner of missing data, so that the nil value has pixels to mark.
bool missing(int column, int row)
{
    return column < 6 && row < 5;
}

kit::GeoTiffDesc sourceDesc(Raster r)
{
    kit::GeoTiffDesc d;
    d.width = kWidth, d.height = kHeight, d.rowsPerStrip = 16;
    const RasterKind& k = kindOf(r);
    d.samples = static_cast<uint16_t>(k.bands);
    d.nodata = k.nodata;
    d.bits = r == Raster::Rgb ? 8 : r == Raster::Dem ? 32 : 16;
    d.sampleFormat = r == Raster::Dem ? 3 : r == Raster::Signed16 ? 2 : 1;
    for (int row = 0; row < kHeight; ++row) {
        for (int column = 0; column < kWidth; ++column) {
            switch (r) {
            case Raster::ColumnsRows:
                put<uint16_t>(d.pixels, uint16_t(column));
                put<uint16_t>(d.pixels, uint16_t(row));
                break;
            case Raster::Rgb:
                for (int b = 0; b < 3; ++b)
                    put<uint8_t>(d.pixels, uint8_t((column * 3 + row * 7 + b * 50) % 256));
                break;
            case Raster::Dem:
                put<float>(d.pixels, missing(column, row) ? -9999.0f : 100.0f + column * 0.5f + row * 0.25f);
                break;
            case Raster::Signed16:
                put<int16_t>(d.pixels, missing(column, row) ? int16_t(-32768) : int16_t(column * 300 - row * 400));
                break;
            }
        }
    }
    return d;
}

// One kind of coordinate system, the GeoTIFF's place in it and its samples.
struct ServedCase {
    const char* name;   // of the GeoTIFF, and so of its grid
    std::string srs;    // gdal_translate -a_srs
    int epsg;           // 0: none, the grid is served in EPSG:4326
    double ullr[4];     // gdal_translate -a_ullr
    Raster raster;
};

const std::string kModisSinusoidal = "+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs";

const ServedCase kCases[] = {
    {"geographic", "EPSG:4326", 4326, {10, 50, 12, 48.6}, Raster::Rgb},
    {"utm33n", "EPSG:32633", 32633, {500000, 5000000, 580000, 4930000}, Raster::Dem},
    {"utm33s", "EPSG:32733", 32733, {500000, 7000000, 580000, 6930000}, Raster::ColumnsRows},
    {"nztm", "EPSG:2193", 2193, {1600000, 5500000, 1680000, 5430000}, Raster::ColumnsRows},
    {"albers", "EPSG:5070", 5070, {-500000, 2000000, -420000, 1930000}, Raster::Signed16},
    {"lambert93", "EPSG:2154", 2154, {600000, 6800000, 680000, 6730000}, Raster::ColumnsRows},
    {"seaice", "EPSG:3413", 3413, {-500000, -500000, -420000, -570000}, Raster::ColumnsRows},
    {"laea", "EPSG:3035", 3035, {4000000, 3000000, 4080000, 2930000}, Raster::Dem},
    {"pseudomercator", "EPSG:3857", 3857, {1000000, 6000000, 1080000, 5930000}, Raster::ColumnsRows},
    {"modis", kModisSinusoidal, 0, {1000000, 5000000, 1080000, 4930000}, Raster::ColumnsRows},
};

// The grids made of each GeoTIFF, named after it with this after the name: in the default
// convention, in the outer-edges one, DEFLATE-compressed in tiles, and split into a set of six
// grids (the last row and column of them narrower) that the server serves as one coverage.
struct Variant {
    const char* suffix;
    std::vector<std::string> rastdump, gridload;   // their options
};
const Variant kConventions[] = {
    {"", {}, {}},
    {"_edges", {"--outer-corners"}, {}},
    {"_deflate", {}, {"--deflate", "--tile=14x16"}},
    {"_split", {}, {"--deflate=6", "--tile=2x16", "--split=32x48"}},
};

std::string reference(const ServedCase& c)
{
    return std::string(c.name) + "_geotiff";
}

// A coverage as a request returns it, decoded with libtiff.
struct Image {
    uint32_t width = 0, height = 0;
    uint16_t bands = 0, bits = 0, format = 0;
    std::vector<double> samples;   // pixel-interleaved
    double gt[6] = {};
    bool placed = false;
};

struct TiffCloser {
    void operator()(TIFF* t) const { XTIFFClose(t); }
};

double sampleAt(const unsigned char* p, uint16_t bits, uint16_t format)
{
    auto as = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return static_cast<double>(v);
    };
    if (format == SAMPLEFORMAT_IEEEFP)
        return bits == 32 ? as(float()) : as(double());
    if (format == SAMPLEFORMAT_INT)
        return bits == 8 ? as(int8_t()) : bits == 16 ? as(int16_t()) : as(int32_t());
    return bits == 8 ? as(uint8_t()) : bits == 16 ? as(uint16_t()) : as(uint32_t());
}

// The samples and geotransform of a GeoTIFF of contiguous samples; why it cannot be read, or "".
std::string readImage(const std::string& path, Image& im)
{
    std::unique_ptr<TIFF, TiffCloser> tif(XTIFFOpen(path.c_str(), "r"));
    if (!tif)
        return "not a TIFF: " + kit::readFile(path).substr(0, 600);
    uint16_t planar = PLANARCONFIG_CONTIG;
    im.format = SAMPLEFORMAT_UINT;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &im.width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &im.height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &im.bands);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &im.bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &im.format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (planar != PLANARCONFIG_CONTIG || im.bits % 8 != 0)
        return "samples not contiguous whole bytes";
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize64(tif.get())));
    const size_t step = im.bits / 8;
    for (uint32_t row = 0; row < im.height; ++row) {
        if (TIFFReadScanline(tif.get(), line.data(), row) < 0)
            return "row " + std::to_string(row) + " cannot be read";
        for (size_t i = 0; i < size_t(im.width) * im.bands; ++i)
            im.samples.push_back(sampleAt(line.data() + i * step, im.bits, im.format));
    }
    uint16_t count = 0;
    double* scale = nullptr;
    double* tie = nullptr;
    uint16_t tieCount = 0;
    if (TIFFGetField(tif.get(), TIFFTAG_GEOPIXELSCALE, &count, &scale) && count >= 2 &&
        TIFFGetField(tif.get(), TIFFTAG_GEOTIEPOINTS, &tieCount, &tie) && tieCount >= 6) {
        const double gt[6] = {tie[3] - tie[0] * scale[0], scale[0], 0, tie[4] + tie[1] * scale[1], 0, -scale[1]};
        std::copy(gt, gt + 6, im.gt);
        im.placed = true;
    }
    return "";
}

// How two coverages differ ("" when they do not): size, bands, samples, or geotransform by more
// than a millionth of a pixel.
std::string differences(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.bands != b.bands)
        return std::to_string(a.width) + " x " + std::to_string(a.height) + " x " + std::to_string(a.bands) +
               " against " + std::to_string(b.width) + " x " + std::to_string(b.height) + " x " +
               std::to_string(b.bands);
    size_t pixels = 0;
    for (size_t p = 0; p < size_t(a.width) * a.height; ++p) {
        bool same = true;
        for (size_t k = 0; k < a.bands; ++k) {
            const double x = a.samples[p * a.bands + k], y = b.samples[p * a.bands + k];
            same = same && (x == y || (std::isnan(x) && std::isnan(y)));
        }
        pixels += !same;
    }
    std::string text;
    if (pixels)
        text = std::to_string(pixels) + " of " + std::to_string(size_t(a.width) * a.height) + " pixels differ";
    if (a.placed != b.placed)
        return text + "; one coverage has no georeferencing";
    const double px = std::fabs(b.gt[1]), py = std::fabs(b.gt[5]);
    const double worst = std::max({std::fabs(a.gt[0] - b.gt[0]) / px, std::fabs(a.gt[3] - b.gt[3]) / py,
                                   std::fabs(a.gt[1] - b.gt[1]) * a.width / px,
                                   std::fabs(a.gt[5] - b.gt[5]) * a.height / py});
    if (!(worst <= 1e-6))
        text += (text.empty() ? "" : "; ") + std::string("geotransform ") + std::to_string(worst) + " pixels apart";
    return text;
}

std::string dirOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The recipe's blocks: the commands that describe a grid and write its VRT, those that make
// layers.map, the map and MapServer's configuration; the section holds these and no other.
struct Recipe {
    std::string describe, commands, map, config;
};

Recipe recipe()
{
    Recipe r;
    const std::vector<std::string> blocks = docs::sectionBlocks(kReadme, "Serving it");
    for (const std::string& block : blocks) {
        if (startsWith(block, "MAP\n"))
            r.map = block;
        else if (startsWith(block, "CONFIG\n"))
            r.config = block;
        else if (block.find("--layer") != std::string::npos)
            r.commands = block;
        else
            r.describe = block;
    }
    if (blocks.size() != 4 || r.describe.empty() || r.commands.empty() || r.map.empty() || r.config.empty())
        throw std::runtime_error("README.md's \"Serving it\" holds other blocks than the description, the "
                                 "commands, the map and the configuration, each run here");
    return r;
}

// Without an exponent, whose '+' a query string would turn into a blank.
std::string number(double v)
{
    char text[400];
    const auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    return std::string(text, res.ptr);
}

// The extent (west, south, east, north) and size of a coverage, as a layer's metadata gives them.
struct Extent {
    double box[4] = {};
    int width = 0, height = 0;
};

std::string metadataValue(const std::string& layer, const std::string& key)
{
    const std::string quoted = "\"" + key + "\" \"";
    const size_t at = layer.find(quoted);
    if (at == std::string::npos)
        return "";
    const size_t start = at + quoted.size();
    return layer.substr(start, layer.find('"', start) - start);
}

// The layer that serves a GeoTIFF, written from GDAL's reading of it: its own extent, size,
// bands and nodata value; the coverage extent of a grid without an EPSG code (in EPSG:4326) as
// that grid's layer has it, the GeoTIFF's own coordinate system read by MapServer.
std::string referenceLayer(const ServedCase& c, const std::string& tif, const std::string& gridLayer, Extent& e)
{
    const RasterKind& k = kindOf(c.raster);
    std::string srs;
    if (c.epsg) {
        const kit::GdalPlacement p = kit::gdalPlacement(tif);
        e.box[0] = p.gt[0], e.box[3] = p.gt[3];
        e.box[2] = p.gt[0] + p.gt[1] * double(p.width);
        e.box[1] = p.gt[3] + p.gt[5] * double(p.height);
        e.width = int(p.width), e.height = int(p.height);
        srs = "EPSG:" + std::to_string(c.epsg);
    } else {
        srs = metadataValue(gridLayer, "wcs_srs");
        std::sscanf(metadataValue(gridLayer, "wcs_extent").c_str(), "%lf %lf %lf %lf", &e.box[0], &e.box[1], &e.box[2],
                    &e.box[3]);
        std::sscanf(metadataValue(gridLayer, "wcs_size").c_str(), "%d %d", &e.width, &e.height);
    }
    const std::string name = reference(c);
    const std::string format = std::string("GEOTIFF_") + k.imageMode;
    std::string text = "LAYER\n  NAME \"" + name + "\"\n  TYPE RASTER\n  STATUS ON\n  DATA \"" + tif + "\"\n";
    text += "  PROJECTION\n    " + (c.epsg ? "\"init=epsg:" + std::to_string(c.epsg) + "\"" : std::string("AUTO")) +
            "\n  END\n  METADATA\n";
    auto meta = [&text](const std::string& key, const std::string& value) {
        text += "    \"" + key + "\" \"" + value + "\"\n";
    };
    meta("ows_title", name);
    meta("wcs_label", name);
    meta("wcs_srs", srs);
    meta("wcs_extent", number(e.box[0]) + " " + number(e.box[1]) + " " + number(e.box[2]) + " " + number(e.box[3]));
    meta("wcs_size", std::to_string(e.width) + " " + std::to_string(e.height));
    meta("wcs_bandcount", std::to_string(k.bands));
    meta("wcs_imagemode", k.imageMode);
    meta("wcs_formats", format);
    meta("wcs_native_format", format);
    if (*k.nodata) {
        meta("wcs_nilvalues", k.nodata);
        meta("wcs_rangeset_nullvalue", k.nodata);
        meta("wcs_outputformat_" + format + "_creationoption_NULLVALUE", k.nodata);
    }
    return text + "  END\nEND\n";
}

// The part of a document between the first `open` after `from` and its `close`.
std::string element(const std::string& text, const std::string& open, const std::string& close, size_t from = 0)
{
    const size_t start = text.find(open, from);
    if (start == std::string::npos)
        return "";
    const size_t end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end + close.size() - start);
}

// The element `tag` of a document that names coverage `id`, with the id replaced by ID.
std::string aboutCoverage(const std::string& text, const std::string& tag, const std::string& id)
{
    const std::string open = "<" + tag, close = "</" + tag + ">";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        // Not a longer name that begins with the same letters.
        if (text[at + open.size()] != ' ' && text[at + open.size()] != '>')
            continue;
        const std::string e = element(text, open, close, at);
        if (e.find("<wcs:CoverageId>" + id + "</wcs:CoverageId>") != std::string::npos)
            return replaceAll(e, id, "ID");
    }
    return "";
}

// The test's directory for one GeoTIFF: it in in/, its grids in out/, the map beside them.
class Service {
public:
    explicit Service(const ServedCase& c) : case_(c)
    {
        const Recipe r = recipe();
        ::mkdir(dir_.file("in").c_str(), 0755);
        ::mkdir(dir_.file("work").c_str(), 0755);
        ::mkdir(dir_.file("out").c_str(), 0755);
        makeGrids(c);
        const auto made = shell(r.commands);
        if (made.status != 0)
            throw std::runtime_error("the recipe's commands failed: " + made.err);
        const std::string name = c.name;
        const std::string layer = kit::readFile(dir_.file("out/" + name + ".layer"));
        std::string added = referenceLayer(c, dir_.file("in/" + name + ".tif"), layer, extent_);
        // The default grid read by GDAL without its VRT, as the documents once had it served.
        std::string direct = replaceAll(layer.substr(layer.find("LAYER\n")), "\"" + name + "\"",
                                        "\"" + name + "_direct\"");
        const size_t data = direct.find("  DATA ");
        direct.replace(data, direct.find('\n', data) - data,
                       "  DATA '" + kit::gridSubdataset(dir_.file("out/" + name + ".hdf"), name) + "'");
        kit::writeFile(dir_.file("layers.map"), kit::readFile(dir_.file("layers.map")) + added + direct);
        kit::writeFile(dir_.file("wcs.map"), r.map);
        kit::writeFile(dir_.file("mapserver.conf"), replaceAll(r.config, kRecipeDir, dir_.path() + "/"));
    }

    /// mapserv's answer to `query` on the recipe's map: its headers and body.
    std::pair<std::string, std::string> request(const std::string& query) const
    {
        const auto r = runProgram("/usr/bin/env", {"env", "MAPSERVER_CONFIG_FILE=" + dir_.file("mapserver.conf"),
                                                   "REQUEST_METHOD=GET", "QUERY_STRING=map=GRIDS&" + query,
                                                   kit::findOnPath("mapserv")});
        const size_t end = r.out.find("\r\n\r\n");
        if (end == std::string::npos)
            return {"", r.out + r.err};
        return {r.out.substr(0, end), r.out.substr(end + 4)};
    }

    /// GetCoverage of `id` in `format` with `extra` parameters, decoded; why not, or "".
    std::string coverage(const std::string& id, const std::string& extra, Image& im) const
    {
        const std::string query = "SERVICE=WCS&VERSION=2.0.1&REQUEST=GetCoverage&COVERAGEID=" + id +
                                  "&FORMAT=GEOTIFF_" + kindOf(case_.raster).imageMode + extra;
        const auto [headers, body] = request(query);
        if (headers.find("image/tiff") == std::string::npos)
            return query + " gave " + headers + "\n" + body.substr(0, 1500);
        const std::string path = dir_.file("coverage.tif");
        kit::writeFile(path, body);
        const std::string why = readImage(path, im);
        return why.empty() ? "" : query + ": " + why;
    }

    /// What DescribeCoverage says of the grids and the GeoTIFF, asked for once.
    std::string describe() const
    {
        std::string ids = reference(case_);
        for (const Variant& v : kConventions)
            ids += "," + std::string(case_.name) + v.suffix;
        return request("SERVICE=WCS&VERSION=2.0.1&REQUEST=DescribeCoverage&COVERAGEID=" + ids).second;
    }

    std::string capabilities() const
    {
        return request("SERVICE=WCS&VERSION=2.0.1&REQUEST=GetCapabilities").second;
    }

    /// Runs commands of the README in the service's directory.
    kit::RunResult run(const std::string& commands) const { return shell(commands); }

    const Extent& extent() const { return extent_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    kit::RunResult shell(const std::string& commands) const
    {
        return runProgram("/bin/bash", {"bash", "-c", "cd \"$1\" && PATH=\"$2:$PATH\" && eval \"$3\"", "bash",
                                        dir_.path(), dirOf(GRIDINFO_PATH), commands});
    }

    void makeGrids(const ServedCase& c)
    {
        const std::string src = dir_.file("work/src.tif"), tif = dir_.file("in/" + std::string(c.name) + ".tif");
        kit::writeGeoTiff(src, sourceDesc(c.raster));
        std::vector<std::string> bounds;
        for (double v : c.ullr)
            bounds.push_back(number(v));
        const auto made = kit::gdalTranslate({"-a_srs", c.srs, "-a_ullr", bounds[0], bounds[1], bounds[2], bounds[3]},
                                             src, tif);
        if (made.status != 0)
            throw std::runtime_error("gdal_translate: " + made.err);
        for (const Variant& v : kConventions) {
            // A grid is named after its GeoTIFF: the others are made of a copy of another name.
            const std::string grid = std::string(c.name) + v.suffix, raw = dir_.file("work/" + grid + ".raw");
            const std::string input = *v.suffix ? dir_.file("work/" + grid + ".tif") : tif;
            if (*v.suffix)
                kit::writeFile(input, kit::readFile(tif));
            std::vector<std::string> dump = {"rastdump"}, load = {"gridload"};
            dump.insert(dump.end(), v.rastdump.begin(), v.rastdump.end());
            load.insert(load.end(), v.gridload.begin(), v.gridload.end());
            dump.insert(dump.end(), {input, raw});
            load.insert(load.end(), {raw, dir_.file("out/" + grid + ".hdf")});
            const auto d = runProgram(RASTDUMP_PATH, dump);
            const auto l = runProgram(GRIDLOAD_PATH, load);
            if (d.status != 0 || l.status != 0)
                throw std::runtime_error(grid + ": " + d.err + l.out + l.err);
        }
    }

    const ServedCase& case_;
    ScopedTempDir dir_;
    Extent extent_;
};

bool haveServer()
{
    return kit::haveGdal() && !kit::findOnPath("mapserv").empty();
}

const ServedCase& caseNamed(const std::string& name)
{
    return *std::find_if(std::begin(kCases), std::end(kCases), [&](const ServedCase& c) { return c.name == name; });
}

class ServedByMapServer : public testing::TestWithParam<const ServedCase*> {
protected:
    void SetUp() override
    {
        if (!haveServer())
            GTEST_SKIP() << "gdal-bin or cgi-mapserver (mapserv) is not installed";
    }
    static void TearDownTestSuite() { services_.clear(); }

    /// The service of a GeoTIFF's grids, made once for every test of the process that needs it.
    static Service& serviceOf(const ServedCase& c)
    {
        auto& s = services_[c.name];
        if (!s)
            s = std::make_unique<Service>(c);
        return *s;
    }

    static std::map<std::string, std::unique_ptr<Service>> services_;
};

std::map<std::string, std::unique_ptr<Service>> ServedByMapServer::services_;

std::string testName(const testing::TestParamInfo<const ServedCase*>& info)
{
    return info.param->name;
}

// DescribeCoverage and GetCapabilities say of each grid what they say of its GeoTIFF.
void expectDescribedAsItsGeoTiff(const ServedCase& c, const Service& service)
{
    const std::string descriptions = service.describe(), capabilities = service.capabilities();
    const std::string expected = aboutCoverage(descriptions, "wcs:CoverageDescription", reference(c));
    ASSERT_NE(expected, "") << descriptions.substr(0, 2000);
    const std::string summary = aboutCoverage(capabilities, "wcs:CoverageSummary", reference(c));
    ASSERT_NE(summary, "") << capabilities.substr(0, 2000);
    const int epsg = c.epsg ? c.epsg : 4326;
    EXPECT_NE(expected.find("srsName=\"http://www.opengis.net/def/crs/EPSG/0/" + std::to_string(epsg) + "\""),
              std::string::npos)
        << expected;
    const RasterKind& k = kindOf(c.raster);
    if (*k.nodata) {
        EXPECT_NE(expected.find(">" + std::string(k.nodata) + "</swe:nilValue>"), std::string::npos) << expected;
    }
    if (c.epsg) {
        EXPECT_NE(expected.find("<gml:high>" + std::to_string(kWidth - 1) + " " + std::to_string(kHeight - 1) +
                                "</gml:high>"),
                  std::string::npos)
            << expected;
    }
    for (const Variant& v : kConventions) {
        const std::string grid = std::string(c.name) + v.suffix;
        SCOPED_TRACE(grid);
        EXPECT_EQ(aboutCoverage(descriptions, "wcs:CoverageDescription", grid), expected);
        EXPECT_EQ(aboutCoverage(capabilities, "wcs:CoverageSummary", grid), summary);
    }
}

// Each request on each grid gives what it gives on the GeoTIFF, which is the GeoTIFF itself
// for the whole coverage in its own system.
void expectServedAsItsGeoTiff(const ServedCase& c, const Service& service)
{
    const Extent& e = service.extent();
    // A part that cuts pixels: from 10.3 to 59.7 columns and from 15.3 to 60.7 rows in.
    const double dx = (e.box[2] - e.box[0]) / e.width, dy = (e.box[3] - e.box[1]) / e.height;
    const std::string part = "&SUBSET=x(" + number(e.box[0] + 10.3 * dx) + "," + number(e.box[0] + 59.7 * dx) +
                             ")&SUBSET=y(" + number(e.box[3] - 60.7 * dy) + "," + number(e.box[3] - 15.3 * dy) + ")";
    const struct {
        const char* label;
        std::string extra;
    } requests[] = {
        {"whole", ""},
        {"part", part},
        {"EPSG:4326", "&OUTPUTCRS=http://www.opengis.net/def/crs/EPSG/0/4326"},
    };
    Image source;
    ASSERT_EQ(readImage(service.file("in/" + std::string(c.name) + ".tif"), source), "");
    for (const auto& r : requests) {
        SCOPED_TRACE(r.label);
        Image expected;
        ASSERT_EQ(service.coverage(reference(c), r.extra, expected), "") << "the GeoTIFF's coverage";
        // Nothing but fill would pass as well where both were served blank.
        EXPECT_GT(std::count_if(expected.samples.begin(), expected.samples.end(),
                                [&](double v) { return v != expected.samples[0]; }),
                  0);
        // Served in its own system, the GeoTIFF's whole coverage is the GeoTIFF itself.
        if (c.epsg && r.extra.empty()) {
            EXPECT_EQ(differences(expected, source), "") << "the GeoTIFF's own samples";
        }
        for (const Variant& v : kConventions) {
            SCOPED_TRACE(std::string(c.name) + v.suffix);
            Image served;
            ASSERT_EQ(service.coverage(std::string(c.name) + v.suffix, r.extra, served), "");
            EXPECT_EQ(differences(served, expected), "");
        }
    }
}

} // namespace

// What the service says of the grids is what it says of their GeoTIFF: the same extent, size,
// CRS, bands and nil value in DescribeCoverage and in GetCapabilities. And it serves them as it
// serves their GeoTIFF: the whole coverage, a part of it and the coverage in EPSG:4326 to the
// pixel; the whole one holds the GeoTIFF's own samples.
TEST_P(ServedByMapServer, AsItsGeoTiff)
{
    const ServedCase& c = *GetParam();
    const Service& service = serviceOf(c);
    {
        SCOPED_TRACE("described");
        expectDescribedAsItsGeoTiff(c, service);
    }
    {
        SCOPED_TRACE("served");
        expectServedAsItsGeoTiff(c, service);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfCrs, ServedByMapServer,
                         testing::ValuesIn([] {
                             std::vector<const ServedCase*> all;
                             for (const auto& c : kCases)
                                 all.push_back(&c);
                             return all;
                         }()),
                         testName);

// The comparison sees a grid that GDAL reads wrongly: a default-corner grid read by GDAL without
// its VRT takes its corners for outer edges, and its pixels come back displaced.
TEST_F(ServedByMapServer, NoticesAGridReadWithoutItsVrt)
{
    const Service& service = serviceOf(caseNamed("albers"));
    Image direct, expected;
    ASSERT_EQ(service.coverage("albers_direct", "", direct), "");
    ASSERT_EQ(service.coverage(reference(caseNamed("albers")), "", expected), "");
    EXPECT_NE(differences(direct, expected), "");
}

// The README's first commands describe the grid the quick start makes and write its VRT, which
// GDAL then reads.
TEST_F(ServedByMapServer, ReadmeDescribesAGridAndWritesItsVrt)
{
    const Service& service = serviceOf(caseNamed("albers"));
    kit::writeFile(service.file("out/in.hdf"), kit::readFile(service.file("out/albers.hdf")));
    const auto r = service.run(recipe().describe);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Grid: albers\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EPSG: 5070 (the grid's crs attribute)\n"), std::string::npos) << r.out;
    const kit::GdalPlacement p = kit::gdalPlacement(service.file("out/in.vrt"));
    EXPECT_TRUE(p.valid);
    EXPECT_EQ(p.width, uint64_t(kWidth));
}
