// Compares rastdump with GDAL, a reader we did not write, over a corpus of TIFFs: every input
// that both accept must give the same raster, band-sequential, turned north up as rastdump
// delivers it, placed where GDAL's geotransform puts it (the sidecar's box, to a millionth of a
// pixel) in the coordinate system GDAL reads (its GCTP projection and zone codes), with the
// sidecar's fill value marking exactly the pixels GDAL's nodata marks. Files GDAL reads beside
// an input (.aux.xml, world files, ...) are part of it, not inputs of their own.
//   gdal_differential [--both] <rastdump> <file or directory>...
// Prints one line per input that differs, a summary, and exits 1 when any differs. With --both
// an input that either refuses differs too: a corpus of files both must read.

#include "files.h"
#include "gdal.h"
#include "grid_codes.h"
#include "metadata.h"
#include "programs.h"
#include "rasters.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file GDAL reads beside a raster.
bool isSideFile(const std::string& name)
{
    for (const char* ext : {".aux.xml", ".aux", ".tfw", ".tifw", ".wld", ".tab", ".prj", ".msk", ".ovr"}) {
        const size_t n = std::strlen(ext);
        if (name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, ext) == 0)
            return true;
    }
    return false;
}

// How the pixels the sidecar's fill value marks differ from those GDAL's nodata marks, band by
// band, or "". Bands GDAL masks by other means (an internal mask, an alpha band), which a grid
// does not carry, are not compared; nor are signed bytes, which GDAL 3.6 reads as unsigned.
std::string nodataDifference(const std::string& input, const kit::RunResult& info, const Metadata& m,
                             const std::string& bsq, const kit::ScopedTempDir& scratch)
{
    if (m.dataType == numtype::INT8)
        return "";
    const std::string ours = kit::fillMask(bsq, m);
    if (ours.empty())
        return "";
    const uint64_t w = m.width, h = m.height, pixels = w * h;
    // gdalinfo names a band's mask flags only where it has a mask of its own kind.
    std::vector<size_t> bandAt;
    for (size_t at = info.out.find("\"band\":"); at != std::string::npos; at = info.out.find("\"band\":", at + 1))
        bandAt.push_back(at);
    for (int band = 1; band <= m.band; ++band) {
        if (static_cast<size_t>(band) > bandAt.size())
            return "GDAL reads fewer bands than the sidecar has";
        const size_t end = static_cast<size_t>(band) < bandAt.size() ? bandAt[band] : std::string::npos;
        const std::string about = info.out.substr(bandAt[band - 1], end - bandAt[band - 1]);
        const size_t flags = about.find("\"mask\":");
        if (flags != std::string::npos && (about.find("PER_DATASET", flags) != std::string::npos ||
                                           about.find("ALPHA", flags) != std::string::npos))
            continue;
        // Without a nodata value on either side no pixel is nodata to either.
        if (!m.hasFillValue && about.find("\"noDataValue\"") == std::string::npos)
            continue;
        const std::string mask = kit::gdalMaskNorthUp(input, band, scratch.file("mask.bin"), info);
        if (mask.size() != pixels)
            return "GDAL's mask of band " + std::to_string(band) + " could not be read";
        uint64_t differ = 0, first = 0;
        for (uint64_t i = 0; i < pixels; ++i)
            if ((ours[(band - 1) * pixels + i] == 0) != (mask[i] == 0) && differ++ == 0)
                first = i;
        if (differ != 0) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "band %d: %llu pixels are nodata to one reading and not to the other (the first at "
                          "row %llu, column %llu); the sidecar's fill value is %s",
                          band, static_cast<unsigned long long>(differ), static_cast<unsigned long long>(first / w),
                          static_cast<unsigned long long>(first % w),
                          m.hasFillValue ? formatReal(m.fillValue).c_str() : "none");
            return text;
        }
    }
    return "";
}

struct Tally {
    int inputs = 0, both = 0, onlyRastdump = 0, onlyGdal = 0, neither = 0, differ = 0;
};

// GDAL's reading of `input` north up, or "" when GDAL does not accept the file; `info` is
// kit::gdalInfo(input).
std::string gdalReading(const std::string& input, const kit::RunResult& info, const kit::ScopedTempDir& scratch)
{
    if (info.status != 0 || info.err.find("ERROR") != std::string::npos)
        return "";
    return kit::gdalRawNorthUp(input, scratch.file("gdal.bin"), info);
}

// How the sidecar's placement differs from GDAL's reading of the input, or "". A scale factor
// folded into the coordinates (rastdump's note says so) moves the box on purpose: only the
// codes are compared then, and the CRS oracle test checks where such a grid lies.
std::string placementDifference(const kit::RunResult& info, const Metadata& m, bool folded)
{
    const kit::GdalPlacement p = kit::gdalPlacement(info);
    if (!p.valid)
        return "rastdump placed a raster to which GDAL gives no geotransform";
    int projCode = 0, zoneCode = 0;
    kit::gctpCodesOf(p.proj4, projCode, zoneCode);
    if (projCode != m.projCode || zoneCode != m.zoneCode)
        return "projection " + std::to_string(m.projCode) + " zone " + std::to_string(m.zoneCode) +
               ", where GDAL reads " + (p.proj4.empty() ? "no CRS" : p.proj4);
    if (folded)
        return "";
    const kit::NorthUpBox want = kit::northUpBox(p);
    const BBox& got = m.bbox.values;
    const double unit = p.degreesPerUnit * p.metresPerUnit;
    const double dx = std::fabs(p.gt[1]) * unit, dy = std::fabs(p.gt[5]) * unit;
    const struct {
        const char* name;
        double got, want, pixel;
    } sides[] = {{"left", got.left, want.left, dx},
                 {"up", got.up, want.up, dy},
                 {"right", got.right, want.right, dx},
                 {"bottom", got.bottom, want.bottom, dy}};
    for (const auto& s : sides)
        if (!(std::fabs(s.got - s.want) <= 1e-6 * s.pixel)) {
            char text[160];
            std::snprintf(text, sizeof text, "%s is %.17g, where GDAL's geotransform gives %.17g (%.3g pixels)",
                          s.name, s.got, s.want, (s.got - s.want) / s.pixel);
            return text;
        }
    return "";
}

void compare(const std::string& rastdump, const std::string& input, bool requireBoth, Tally& t)
{
    ++t.inputs;
    kit::ScopedTempDir scratch;
    const std::string bsq = scratch.file("bsq.raw"), stored = scratch.file("stored.raw");
    const bool oursBsq = kit::runProgram(rastdump, {"rastdump", "--convert-to-BSQ", input, bsq}).status == 0;
    const kit::RunResult storedRun = kit::runProgram(rastdump, {"rastdump", input, stored});
    const bool oursStored = storedRun.status == 0;
    const kit::RunResult info = kit::gdalInfo(input);
    const std::string theirs = gdalReading(input, info, scratch);
    if (oursBsq != oursStored) {
        std::printf("DIFFERS %s: one order accepted, the other refused\n", input.c_str());
        ++t.differ;
        return;
    }
    if (!oursBsq || theirs.empty()) {
        ++(oursBsq ? t.onlyRastdump : theirs.empty() ? t.neither : t.onlyGdal);
        if (requireBoth) {
            std::string why = oursBsq ? "GDAL cannot read it" : "rastdump refuses it: " + storedRun.err;
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            std::printf("DIFFERS %s: %s\n", input.c_str(), why.c_str());
            ++t.differ;
        }
        return;
    }
    ++t.both;
    const Metadata m(stored);
    std::string asBsq = kit::readFile(stored);
    if (m.band > 1 && m.dimOrder == 2)
        asBsq = kit::toBandSequential(asBsq, m.width, m.height, m.band, 2, m.byteSize());
    if (kit::readFile(bsq) != theirs || asBsq != theirs) {
        std::printf("DIFFERS %s: rastdump's raster is not GDAL's\n", input.c_str());
        ++t.differ;
        return;
    }
    const bool folded = storedRun.err.find("the sidecar names no EPSG code") != std::string::npos;
    std::string difference = placementDifference(info, m, folded);
    if (difference.empty())
        difference = nodataDifference(input, info, m, theirs, scratch);
    if (!difference.empty()) {
        std::printf("DIFFERS %s: %s\n", input.c_str(), difference.c_str());
        ++t.differ;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool requireBoth = argc > 1 && std::string(argv[1]) == "--both";
    if (requireBoth)
        --argc, ++argv;
    if (argc < 3) {
        std::fprintf(stderr, "usage: gdal_differential [--both] <rastdump> <file or directory>...\n");
        return 2;
    }
    if (kit::gdalProgram("gdal_translate").empty()) {
        std::fprintf(stderr, "gdal_translate not found (Debian package gdal-bin)\n");
        return 2;
    }
    Tally t;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!isDirectory(arg)) {
            compare(argv[1], arg, requireBoth, t);
            continue;
        }
        for (const auto& name : kit::listDir(arg))
            if (!isDirectory(arg + "/" + name) && name[0] != '.' && !isSideFile(name))
                compare(argv[1], arg + "/" + name, requireBoth, t);
    }
    std::printf("%d inputs: %d accepted by both (%d differ), %d by rastdump only, %d by GDAL only, %d by neither\n",
                t.inputs, t.both, t.differ, t.onlyRastdump, t.onlyGdal, t.neither);
    return t.differ == 0 ? 0 : 1;
}
