// Compares rastdump with GDAL, a reader we did not write, over a corpus of TIFFs: every input
// that both accept must give the same raster, band-sequential, turned north up as rastdump
// delivers it, placed where GDAL's geotransform puts it (the sidecar's box, to a millionth of a
// pixel) in the coordinate system GDAL reads (its GCTP projection and zone codes).
//   gdal_differential <rastdump> <file or directory>...
// Prints one line per input that differs, a summary, and exits 1 when any differs.

#include "files.h"
#include "gdal.h"
#include "metadata.h"
#include "programs.h"
#include "rasters.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Tally {
    int inputs = 0, both = 0, onlyRastdump = 0, onlyGdal = 0, neither = 0, differ = 0;
};

// GDAL's reading of `input` north up, or "" when GDAL does not accept the file.
std::string gdalReading(const std::string& input, const kit::ScopedTempDir& scratch)
{
    const auto probe = kit::runProgram(kit::gdalProgram("gdalinfo"), {"gdalinfo", input});
    if (probe.status != 0 || probe.err.find("ERROR") != std::string::npos)
        return "";
    return kit::gdalRawNorthUp(input, scratch.file("gdal.bin"));
}

// How the sidecar's placement differs from GDAL's reading of the input, or "". A scale factor
// folded into the coordinates (rastdump's note says so) moves the box on purpose: only the
// codes are compared then, and the CRS oracle test checks where such a grid lies.
std::string placementDifference(const std::string& input, const Metadata& m, bool folded)
{
    const kit::GdalPlacement p = kit::gdalPlacement(input);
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
    const double dx = std::fabs(p.gt[1]) * p.degreesPerUnit, dy = std::fabs(p.gt[5]) * p.degreesPerUnit;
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

void compare(const std::string& rastdump, const std::string& input, Tally& t)
{
    ++t.inputs;
    kit::ScopedTempDir scratch;
    const std::string bsq = scratch.file("bsq.raw"), stored = scratch.file("stored.raw");
    const bool oursBsq = kit::runProgram(rastdump, {"rastdump", "--convert-to-BSQ", input, bsq}).status == 0;
    const kit::RunResult storedRun = kit::runProgram(rastdump, {"rastdump", input, stored});
    const bool oursStored = storedRun.status == 0;
    const std::string theirs = gdalReading(input, scratch);
    if (oursBsq != oursStored) {
        std::printf("DIFFERS %s: one order accepted, the other refused\n", input.c_str());
        ++t.differ;
        return;
    }
    if (!oursBsq) {
        ++(theirs.empty() ? t.neither : t.onlyGdal);
        return;
    }
    if (theirs.empty()) {
        ++t.onlyRastdump;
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
    const std::string placement = placementDifference(input, m, folded);
    if (!placement.empty()) {
        std::printf("DIFFERS %s: %s\n", input.c_str(), placement.c_str());
        ++t.differ;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <rastdump> <file or directory>...\n", argv[0]);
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
            compare(argv[1], arg, t);
            continue;
        }
        for (const auto& name : kit::listDir(arg))
            if (!isDirectory(arg + "/" + name) && name[0] != '.')
                compare(argv[1], arg + "/" + name, t);
    }
    std::printf("%d inputs: %d accepted by both (%d differ), %d by rastdump only, %d by GDAL only, %d by neither\n",
                t.inputs, t.both, t.differ, t.onlyRastdump, t.onlyGdal, t.neither);
    return t.differ == 0 ? 0 : 1;
}
