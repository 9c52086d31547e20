// Writes the seed corpora of the fuzz targets with the project's own code: GeoTIFFs of
// every layout through the test fixture, sidecars through Metadata::write.
//   make_seeds <dir>   creates <dir>/rastdump, <dir>/met and <dir>/gridload

#include "geotiff_fixture.h"
#include "metadata.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <vector>

using testsupport::GeoTiffDesc;

namespace {

std::vector<std::pair<std::string, GeoTiffDesc>> geotiffs()
{
    std::vector<std::pair<std::string, GeoTiffDesc>> out;
    auto add = [&out](const std::string& name, auto change) {
        GeoTiffDesc s;
        s.width = 7;
        s.height = 5;
        change(s);
        out.emplace_back(name, s);
    };
    add("u8-gray-strips", [](GeoTiffDesc&) {});
    add("u8-rgb-strips", [](GeoTiffDesc& s) { s.samples = 3; });
    add("u8-rgb-separate", [](GeoTiffDesc& s) { s.samples = 3, s.planar = 2; });
    add("u8-rgb-tiled", [](GeoTiffDesc& s) { s.samples = 3, s.tiled = true; });
    add("u8-rgb-separate-tiled", [](GeoTiffDesc& s) { s.samples = 3, s.planar = 2, s.tiled = true; });
    add("i16-big-endian", [](GeoTiffDesc& s) { s.samples = 2, s.bits = 16, s.sampleFormat = 2, s.bigEndian = true; });
    add("u16-lzw-predictor", [](GeoTiffDesc& s) {
        s.samples = 4, s.bits = 16, s.compression = COMPRESSION_LZW, s.predictor = 2;
    });
    add("f32-deflate-tiled", [](GeoTiffDesc& s) {
        s.samples = 2, s.bits = 32, s.sampleFormat = 3, s.tiled = true;
        s.compression = COMPRESSION_ADOBE_DEFLATE;
    });
    add("f64-separate-big-endian", [](GeoTiffDesc& s) {
        s.samples = 2, s.bits = 64, s.sampleFormat = 3, s.planar = 2, s.bigEndian = true;
    });
    add("u64-bigtiff", [](GeoTiffDesc& s) { s.samples = 3, s.bits = 64, s.bigTiff = true; });
    add("i32-packbits", [](GeoTiffDesc& s) { s.bits = 32, s.sampleFormat = 2, s.compression = COMPRESSION_PACKBITS; });
    add("i8-signed", [](GeoTiffDesc& s) { s.sampleFormat = 2; });
    add("u8-jpeg-ycbcr", [](GeoTiffDesc& s) {
        s.width = 16, s.height = 16, s.samples = 3, s.rowsPerStrip = 16;
        s.compression = COMPRESSION_JPEG, s.photometric = PHOTOMETRIC_YCBCR;
    });
    add("u4-packed", [](GeoTiffDesc& s) { s.bits = 4, s.pixels = std::string(20, '\x5a'); });
    add("defaults-only", [](GeoTiffDesc& s) {
        s.omitSamplesPerPixel = s.omitPlanarConfig = s.omitSampleFormat = true;
    });
    add("utm-north", [](GeoTiffDesc& s) {
        s.georef = GeoTiffDesc::Projected, s.pcs = 32633;
        s.tiepoint[3] = 500000, s.tiepoint[4] = 5500000, s.scale[0] = s.scale[1] = 30;
    });
    add("utm-south", [](GeoTiffDesc& s) {
        s.georef = GeoTiffDesc::Projected, s.pcs = 32721;
        s.tiepoint[3] = 500000, s.tiepoint[4] = 7000000, s.scale[0] = s.scale[1] = 30;
    });
    add("projected-mercator", [](GeoTiffDesc& s) { s.georef = GeoTiffDesc::Projected, s.pcs = 3395; });
    add("gcs-nad27", [](GeoTiffDesc& s) { s.gcs = 4267; });
    add("no-keys", [](GeoTiffDesc& s) { s.georef = GeoTiffDesc::NoKeys; });
    add("matrix", [](GeoTiffDesc& s) {
        s.useMatrix = true;
        const double m[16] = {0.5, 0.1, 0, 10, 0.1, -0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i)
            s.matrix[i] = m[i];
    });
    return out;
}

Metadata record(const std::string& name, int w, int h, int band, int dimOrder, int type)
{
    Metadata m;
    m.gridName = name;
    m.width = w;
    m.height = h;
    m.band = band;
    m.dimOrder = dimOrder;
    m.dataType = type;
    m.bbox.values = BBox{-10.5, 50.25, -6.5, 47.25};
    return m;
}

std::vector<std::pair<std::string, Metadata>> sidecars()
{
    std::vector<std::pair<std::string, Metadata>> out;
    out.emplace_back("u8-gray", record("gray", 8, 6, 1, 0, 21));
    out.emplace_back("u8-rgb-bip", record("rgb", 7, 5, 3, 2, 21));
    out.emplace_back("i16-bil", record("bil", 6, 4, 2, 1, 22));
    out.emplace_back("f32-bsq", record("f32", 5, 5, 4, 0, 5));
    out.emplace_back("f64", record("f64", 9, 3, 1, 0, 6));
    out.emplace_back("u32-int8", record("mixed", 3, 3, 2, 2, 25));
    Metadata utm = record("utm", 4, 4, 1, 0, 23);
    utm.projCode = 1, utm.zoneCode = -21, utm.sphereCode = 12;
    utm.bbox.values = BBox{500000, 7000000, 500120, 6999880};
    out.emplace_back("utm-south", utm);
    Metadata params = record("params", 4, 3, 1, 0, 20);
    params.projCode = 6, params.originCode = 1, params.pixRegCode = 1;
    for (int i = 0; i < NPROJPARAM; ++i)
        params.projParam[i] = i * 1.5e6 - 3.25;
    out.emplace_back("polar-params", params);
    Metadata odd = record("odd", -1, 2147483647, 0, 3, 99);
    odd.bbox.values = BBox{std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -1e300, 4.9e-324};
    out.emplace_back("out-of-range", odd);
    out.emplace_back("long-name", record(std::string(200, 'n'), 2, 2, 1, 0, 21));
    return out;
}

bool makeDir(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    for (const char* sub : {"", "/rastdump", "/met", "/gridload"})
        if (!makeDir(root + sub)) {
            std::perror((root + sub).c_str());
            return 1;
        }
    try {
        for (const auto& [name, desc] : geotiffs())
            testsupport::writeGeoTiff(root + "/rastdump/" + name + ".tif", desc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    for (auto [name, meta] : sidecars()) {
        for (const char* sub : {"/met/", "/gridload/"})
            if (!meta.write(root + sub + name + ".met")) {
                std::fprintf(stderr, "cannot write %s%s%s.met\n", root.c_str(), sub, name.c_str());
                return 1;
            }
    }
    // A line longer than the reader's line buffer.
    Metadata longLine = record(std::string(70000, 'L'), 2, 2, 1, 0, 21);
    if (!longLine.write(root + "/met/overlong-line.met"))
        return 1;
    return 0;
}
