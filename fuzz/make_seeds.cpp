// Writes the seed corpora of the fuzz targets with the project's own code: GeoTIFFs of
// every layout through the test fixture, sidecars through Metadata::write.
//   make_seeds <dir>   creates <dir>/rastdump, <dir>/met and <dir>/gridload

#include "geotiff_fixture.h"
#include "grid_codes.h"
#include "layouts.h"
#include "metadata.h"
#include "rasters.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using kit::GeoTiffDesc;

namespace {

// Every layout of the catalogue, cut down to a few rows and columns so that the fuzzer runs
// fast, and GeoTIFFs that rastdump refuses.
std::vector<std::pair<std::string, GeoTiffDesc>> geotiffs()
{
    std::vector<std::pair<std::string, GeoTiffDesc>> out;
    for (const auto& layout : kit::rasterLayouts()) {
        GeoTiffDesc s = layout.desc;
        // Only lossless layouts are clamped, to at most 9 columns and 7 rows, so a 256 x 200
        // layout is written as 9 x 7 and a 5 x 3 one stays 5 x 3; lossy layouts keep their
        // catalogue size.
        if (!layout.lossy) {   // JPEG's subsampling needs its 16 x 16 blocks
            s.width = std::min<uint32_t>(s.width, 9);
            s.height = std::min<uint32_t>(s.height, 7);
        }
        std::string name = layout.name;
        // Any byte that is not an ASCII letter or digit becomes '-', so a layout name such as "u16
        // tiles/LZW" turns into the file name "u16-tiles-LZW".
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        out.emplace_back(name, s);
    }
    // Each refused seed starts from a default 7 x 5 description, so it differs from the defaults
    // only in the fields its lambda sets; its name gets the "refused-" prefix.
    auto refused = [&out](const std::string& name, auto change) {
        GeoTiffDesc s;
        s.width = 7;
        s.height = 5;
        change(s);
        out.emplace_back("refused-" + name, s);
    };
    // The lambdas set several fields in one statement through the comma operator.
    refused("i12-packed", [](GeoTiffDesc& s) { s.bits = 12, s.sampleFormat = 2; });
    refused("projected-oblique-stereographic", [](GeoTiffDesc& s) { s.georef = GeoTiffDesc::Projected, s.pcs = 2953; });
    refused("gcs-nad27", [](GeoTiffDesc& s) { s.gcs = 4267; });
    refused("no-keys", [](GeoTiffDesc& s) { s.georef = GeoTiffDesc::NoKeys; });
    refused("rotated-matrix", [](GeoTiffDesc& s) {
        s.useMatrix = true;
        // The 4 x 4 matrix is row-major; the 0.1 entries off the diagonal make it more than a
        // scale and an offset.
        const double m[16] = {0.5, 0.1, 0, 10, 0.1, -0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
        std::copy(m, m + 16, s.matrix);
    });
    // Blocks the file leaves out, which read as the nodata value as GDAL converts it, or are
    // refused where GDAL's reading is not known.
    auto sparse = [&out](const std::string& name, auto change) {
        // 18 rows at 4 rows per strip make 5 strips (4, 4, 4, 4 and 2 rows), so block indices 1
        // and 3 both name blocks that exist.
        GeoTiffDesc s;
        s.width = 20;
        s.height = 18;
        s.rowsPerStrip = 4;
        s.emptyBlocks = {1, 3};
        change(s);
        out.emplace_back("sparse-" + name, s);
    };
    sparse("i16-nodata", [](GeoTiffDesc& s) { s.bits = 16, s.sampleFormat = 2, s.nodata = "-9999"; });
    sparse("f32-tiles-nan-2-bands", [](GeoTiffDesc& s) {
        s.bits = 32, s.sampleFormat = 3, s.samples = 2, s.tiled = true, s.nodata = "nan";
    });
    sparse("u8-separate-nodata-beyond", [](GeoTiffDesc& s) { s.samples = 3, s.planar = 2, s.nodata = "300"; });
    sparse("u16-nodata-no-number", [](GeoTiffDesc& s) { s.bits = 16, s.nodata = "none"; });
    return out;
}

// A thin wrapper over kit::sampleMeta; its arguments are the name, width, height, band count,
// dimOrder and number type.
Metadata record(const std::string& name, int w, int h, int band, int dimOrder, int type)
{
    return kit::sampleMeta(name, w, h, band, dimOrder, type);
}

std::vector<std::pair<std::string, Metadata>> sidecars()
{
    std::vector<std::pair<std::string, Metadata>> out;
    out.emplace_back("u8-gray", record("gray", 8, 6, 1, 0, numtype::UINT8));
    out.emplace_back("u8-rgb-bip", record("rgb", 7, 5, 3, 2, numtype::UINT8));
    out.emplace_back("i16-bil", record("bil", 6, 4, 2, 1, numtype::INT16));
    out.emplace_back("f32-bsq", record("f32", 5, 5, 4, 0, numtype::FLOAT32));
    out.emplace_back("f64", record("f64", 9, 3, 1, 0, numtype::FLOAT64));
    out.emplace_back("u32-int8", record("mixed", 3, 3, 2, 2, numtype::UINT32));
    Metadata utm = record("utm", 4, 4, 1, 0, numtype::UINT16);
    // A negative zone is read back by gridinfo as southern: projOf writes "+zone=21 +south", and
    // epsgOf gives 32700 + 21 = 32721.
    utm.projCode = gctp::UTM, utm.zoneCode = -21, utm.sphereCode = gctp::SPHERE_WGS_84;
    // The box spans 120 m in each direction over 4 pixels, with the northing falling from 7000000
    // to 6999880.
    utm.bbox.values = BBox{500000, 7000000, 500120, 6999880};
    out.emplace_back("utm-south", utm);
    Metadata params = record("params", 4, 3, 1, 0, numtype::INT8);
    params.projCode = gctp::PS, params.originCode = 1, params.pixRegCode = 1;
    // Each parameter differs, e.g. -3.25, 1499996.75, 2999996.75, so a swapped or dropped slot
    // changes the written sidecar.
    for (int i = 0; i < NPROJPARAM; ++i)
        params.projParam[i] = i * 1.5e6 - 3.25;
    out.emplace_back("polar-params", params);
    // Width -1, height INT_MAX, 0 bands, dimOrder 3 and type 99 all lie outside what the other
    // records use.
    Metadata odd = record("odd", -1, 2147483647, 0, 3, 99);
    // NaN, infinity, a huge negative value and the smallest positive subnormal double.
    odd.bbox.values = BBox{std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), -1e300, 4.9e-324};
    out.emplace_back("out-of-range", odd);
    out.emplace_back("long-name", record(std::string(200, 'n'), 2, 2, 1, 0, numtype::UINT8));
    return out;
}

bool makeDir(const std::string& path)
{
    // An existing directory counts as success, so make_seeds can be run again over the same root;
    // errno is read only when mkdir failed.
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
    // The root comes first because mkdir creates one level only; any failure stops before a seed
    // is written.
    for (const char* sub : {"", "/rastdump", "/met", "/gridload"})
        if (!makeDir(root + sub)) {
            std::perror((root + sub).c_str());
            return 1;
        }
    try {
        // writeGeoTiff reports failure by throwing; the first failure ends the program with status
        // 1.
        for (const auto& [name, desc] : geotiffs())
            kit::writeGeoTiff(root + "/rastdump/" + name + ".tif", desc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Each sidecar is written twice, identically, into met and into gridload.
    for (auto [name, meta] : sidecars()) {
        for (const char* sub : {"/met/", "/gridload/"})
            if (!meta.write(root + sub + name + ".met")) {
                std::fprintf(stderr, "cannot write %s%s%s.met\n", root.c_str(), sub, name.c_str());
                return 1;
            }
    }
    // Sidecars that carry the checksum of the pair, which fuzz_gridload writes in for "@".
    Metadata filled = record("filled", 6, 4, 2, 2, numtype::INT16);
    filled.hasFillValue = true, filled.fillValue = -9999;
    for (const auto& [name, meta] : {std::make_pair(std::string("u8-gray-checksum"), record("gray", 8, 6, 1, 0, numtype::UINT8)),
                                     std::make_pair(std::string("fill-checksum"), filled)}) {
        // These two are written with writeTo rather than write, and any failure returns 1 without
        // a message.
        if (!meta.writeTo(root + "/gridload/" + name + ".met"))
            return 1;
        // Append mode puts the "xxh3=@" line after everything writeTo wrote.
        std::FILE* f = std::fopen((root + "/gridload/" + name + ".met").c_str(), "a");
        if (!f || std::fputs("xxh3=@\n", f) < 0 || std::fclose(f) != 0)
            return 1;
    }
    // A line longer than the reader's line buffer.
    Metadata longLine = record(std::string(70000, 'L'), 2, 2, 1, 0, numtype::UINT8);
    if (!longLine.write(root + "/met/overlong-line.met"))
        return 1;
    return 0;
}
