/*
 * Uses GDAL's command-line programs as an independent reader of rasters. It builds argument lists
 * for runProgram and picks values out of gdalinfo's JSON with plain string searches instead of a
 * JSON parser. gdalInfo output feeds gdalPlacement, gdalRawNorthUp and gdalMaskNorthUp, and the
 * overloads that take a RunResult let a caller run gdalinfo once and reuse the result. Pixels are
 * obtained by having gdal_translate write ENVI into a scratch file and reading it back, and
 * turnNorthUp then flips them where the geotransform's signs show the source is stored south-up or
 * east-to-west. A placement becomes a north-up box in degrees or metres, and gctpCodesOf maps PROJ
 * parameters to GCTP codes.
 */
#include "gdal.h"

#include "files.h"
#include "programs.h"
#include "rasters.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace kit {

std::string gdalProgram(const std::string& name)
{
    return findOnPath(name);
}

bool haveGdal()
{
    // Only gdal_translate is probed, and an empty path means it was not found.
    return !gdalProgram("gdal_translate").empty();
}

RunResult gdalTranslate(const std::vector<std::string>& options, const std::string& from, const std::string& to)
{
    // The first element is the name the program sees, while the executable is resolved separately.
    // The caller's options come before the two file names, which go last.
    std::vector<std::string> argv = {"gdal_translate", "-q"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {from, to});
    return runProgram(gdalProgram("gdal_translate"), argv);
}

RunResult gdalWarp(const std::vector<std::string>& options, const std::string& from, const std::string& to)
{
    // -overwrite makes gdalwarp create `to` anew instead of warping into an existing file.
    std::vector<std::string> argv = {"gdalwarp", "-q", "-overwrite"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {from, to});
    return runProgram(gdalProgram("gdalwarp"), argv);
}

std::string gdalRaw(const std::string& source, const std::string& interleave, const std::string& scratch,
                    const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {"gdal_translate", "-q", "-of", "ENVI", "-co", "INTERLEAVE=" + interleave};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {source, scratch});
    auto r = runProgram(gdalProgram("gdal_translate"), argv);
    // It can report an error (a type ENVI cannot hold, say) and still end with status 0.
    if (r.status != 0 || r.err.find("ERROR") != std::string::npos) {
        std::cerr << "gdal_translate " << source << " failed: " << r.err << "\n";
        return "";
    }
    // ENVI puts its header in a separate file, so the scratch file holds only the pixels.
    return readFile(scratch);
}

RunResult gdalInfo(const std::string& source)
{
    // -proj4 adds the "proj4" string that gdalPlacement searches for.
    return runProgram(gdalProgram("gdalinfo"), {"gdalinfo", "-json", "-proj4", source});
}

std::string gdalRawNorthUp(const std::string& source, const std::string& scratch)
{
    return gdalRawNorthUp(source, scratch, gdalInfo(source));
}

std::string gdalRawNorthUp(const std::string& source, const std::string& scratch, const RunResult& info)
{
    const std::vector<double> size = jsonNumbers(info.out, "size");
    const std::vector<double> gt = jsonNumbers(info.out, "geoTransform");
    // Without a size pair and a full geotransform, the pixels come back unflipped.
    if (size.size() != 2 || gt.size() != 6)
        return gdalRaw(source, "BSQ", scratch);
    const uint64_t w = uint64_t(size[0]), h = uint64_t(size[1]);
    // ENVI headers hold north-up georeferencing only; the pixels are all that is wanted here.
    const std::string raw = gdalRaw(source, "BSQ", scratch,
                                    {"-a_ullr", "0", std::to_string(h), std::to_string(w), "0"});
    size_t bands = 0;
    // Each band object in the JSON carries a "band": key, so counting these occurrences gives the
    // number of bands.
    for (size_t at = info.out.find("\"band\":"); at != std::string::npos; at = info.out.find("\"band\":", at + 1))
        ++bands;
    // The bytes per sample are derived from the size. For w=4, h=3 and 2 bands, 48 raw bytes give
    // 48/24 = 2. A size that does not divide evenly, or a zero count, returns the pixels
    // unflipped.
    if (w * h * bands == 0 || raw.size() % (w * h * bands) != 0)
        return raw;
    // gt[1] < 0 means columns run east to west, and gt[5] > 0 means rows run south to north.
    return turnNorthUp(raw, w, h, bands, unsigned(raw.size() / (w * h * bands)), gt[1] < 0, gt[5] > 0);
}

std::string gdalMaskNorthUp(const std::string& source, int band, const std::string& scratch)
{
    return gdalMaskNorthUp(source, band, scratch, gdalInfo(source));
}

std::string gdalMaskNorthUp(const std::string& source, int band, const std::string& scratch, const RunResult& info)
{
    const std::vector<double> size = jsonNumbers(info.out, "size");
    const std::vector<double> gt = jsonNumbers(info.out, "geoTransform");
    // The size is required, but the geotransform is optional here.
    if (size.size() != 2)
        return "";
    const uint64_t w = uint64_t(size[0]), h = uint64_t(size[1]);
    // ENVI keeps north-up georeferencing only; the mask's bytes are all that is wanted.
    const std::string mask = gdalRaw(source, "BSQ", scratch,
                                     {"-b", "mask," + std::to_string(band), "-a_ullr", "0", std::to_string(h),
                                      std::to_string(w), "0"});
    // A mask of the wrong length gives "". A mask of the right length with no geotransform is
    // returned unflipped.
    if (mask.size() != w * h || gt.size() != 6)
        return mask.size() == w * h ? mask : "";
    return turnNorthUp(mask, w, h, 1, 1, gt[1] < 0, gt[5] > 0);
}

std::string gridSubdataset(const std::string& hdf, const std::string& grid)
{
    // For hdf "a.hdf" and grid "G" this gives HDF4_EOS:EOS_GRID:"a.hdf":G:G, which uses the grid
    // name as the field name too.
    return "HDF4_EOS:EOS_GRID:\"" + hdf + "\":" + grid + ":" + grid;
}

GdalPlacement gdalPlacement(const std::string& source)
{
    return gdalPlacement(gdalInfo(source));
}

GdalPlacement gdalPlacement(const RunResult& info)
{
    GdalPlacement p;
    const std::vector<double> size = jsonNumbers(info.out, "size");
    const std::vector<double> gt = jsonNumbers(info.out, "geoTransform");
    if (size.size() == 2) {
        p.width = uint64_t(size[0]);
        p.height = uint64_t(size[1]);
    }
    // valid needs six geotransform numbers and a non-zero width. gt is still filled with whatever
    // was read.
    p.valid = gt.size() == 6 && p.width > 0;
    for (size_t i = 0; i < gt.size() && i < 6; ++i)
        p.gt[i] = gt[i];
    // The raster's own CRS comes first; ground control points' follows it.
    const std::string key = "\"proj4\":\"";
    if (const size_t at = info.out.find(key); at != std::string::npos)
        p.proj4 = info.out.substr(at + key.size(), info.out.find('"', at + key.size()) - at - key.size());
    // Trailing spaces are trimmed so the space-padded word matches below also work at the end of
    // the string.
    while (!p.proj4.empty() && p.proj4.back() == ' ')
        p.proj4.pop_back();
    // PROJ strings of geographic CRSs are in degrees whatever the CRS's unit; the WKT says it.
    // Its last angular unit is that of the axes.
    const size_t unit = info.out.rfind("ANGLEUNIT[");
    // The comma after the quoted unit name marks the start of the radians per unit. For example, a
    // grad unit of 0.0157079632679 radians gives 0.9 degrees.
    const size_t comma = unit == std::string::npos ? unit : info.out.find(',', unit);
    if (p.proj4.find("+proj=longlat") != std::string::npos && comma != std::string::npos) {
        const double radians = std::atof(info.out.c_str() + comma + 1);
        const double degrees = radians * 180 / 3.14159265358979323846;
        // The WKT's degree is rounded to 15 digits.
        if (radians > 0 && std::fabs(degrees - 1) > 1e-12)
            p.degreesPerUnit = degrees;
    }
    // PROJ strings give a projected CRS's unit by name or by its metres.
    if ((" " + p.proj4 + " ").find(" +units=us-ft ") != std::string::npos)
        p.metresPerUnit = 1200.0 / 3937;
    else if ((" " + p.proj4 + " ").find(" +units=ft ") != std::string::npos)
        p.metresPerUnit = 0.3048;
    else if (const size_t at = p.proj4.find("+to_meter="); at != std::string::npos)
        p.metresPerUnit = std::atof(p.proj4.c_str() + at + 10);
    return p;
}

NorthUpBox northUpBox(const GdalPlacement& p)
{
    const double* gt = p.gt;
    const double w = double(p.width), h = double(p.height);
    NorthUpBox b;
    // With gt[1] < 0 the origin is the east edge. For gt[0]=100, gt[1]=-2 and w=10, left is 80 and
    // right is 80 + 9·2 = 98, the last pixel's corner. Rotation terms are not used.
    b.left = gt[1] < 0 ? gt[0] + w * gt[1] : gt[0];
    b.up = gt[5] > 0 ? gt[3] + h * gt[5] : gt[3];
    b.right = b.left + (w - 1) * std::fabs(gt[1]);
    b.bottom = b.up - (h - 1) * std::fabs(gt[5]);
    // The product of both factors converts all four edges to degrees or metres.
    if (p.degreesPerUnit != 1 || p.metresPerUnit != 1)
        for (double* v : {&b.left, &b.up, &b.right, &b.bottom})
            *v *= p.degreesPerUnit * p.metresPerUnit;
    return b;
}

void gctpCodesOf(const std::string& proj4, int& projCode, int& zoneCode)
{
    auto has = [&proj4](const std::string& word) {
        // Matches whole space-separated words, so "+proj=stere" does not match "+proj=sterea".
        return (" " + proj4 + " ").find(" " + word + " ") != std::string::npos;
    };
    auto value = [&proj4](const std::string& name) {
        const size_t at = (" " + proj4).find(" +" + name + "=");
        // An absent parameter reads as 0.0, so a missing lat_0 counts as the equator. The offset
        // skips "+", the name and "=".
        return at == std::string::npos ? 0.0 : std::atof(proj4.c_str() + at + name.size() + 2);
    };
    static const struct {
        const char* proj;
        int code;
    } kProjections[] = {
        {"+proj=longlat", 0}, {"+proj=aea", 3},  {"+proj=lcc", 4},   {"+proj=merc", 5},  {"+proj=stere", 6},
        {"+proj=poly", 7},    {"+proj=eqdc", 8}, {"+proj=tmerc", 9}, {"+proj=laea", 11}, {"+proj=aeqd", 12},
        {"+proj=sinu", 16},   {"+proj=eqc", 17}, {"+proj=moll", 25},
    };
    projCode = -1, zoneCode = 0;
    // If more than one entry matches, the later one wins.
    for (const auto& p : kProjections)
        if (has(p.proj))
            projCode = p.code;
    // Polar stereographic at a pole, GCTP's stereographic elsewhere; a transverse Mercator with a
    // UTM zone's parameters is that zone.
    if (projCode == 6 && std::fabs(value("lat_0")) != 90)
        projCode = 10;
    // For lon_0 = -117, (−117 + 183)/6 = 11, which is zone 11. A y_0 of 10000000 marks the south
    // and gives -11.
    const double zone = (value("lon_0") + 183) / 6, northing = value("y_0");
    if (projCode == 9 && value("lat_0") == 0 && value("k") == 0.9996 && value("x_0") == 500000 &&
        zone == std::floor(zone) && zone >= 1 && zone <= 60 && (northing == 0 || northing == 10000000)) {
        projCode = 1;
        zoneCode = static_cast<int>(zone) * (northing == 0 ? 1 : -1);
    }
    const size_t at = proj4.find("+zone=");
    // An explicit +proj=utm with +zone overrides all of the above. Without +zone, +proj=utm
    // matches no table entry and stays at -1.
    if (!has("+proj=utm") || at == std::string::npos)
        return;
    projCode = 1;
    zoneCode = std::atoi(proj4.c_str() + at + 6) * (has("+south") ? -1 : 1);
}

std::vector<double> jsonNumbers(const std::string& json, const std::string& key)
{
    std::vector<double> values;
    // Only the first occurrence is used, and it must have no whitespace between the key, the colon
    // and the '['.
    size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos)
        return values;
    const char* p = json.data() + json.find('[', at) + 1;
    // Numbers are read up to the first ']' after the key.
    const char* stop = json.data() + json.find(']', at);
    while (p < stop) {
        while (p < stop && (*p == ' ' || *p == '\n' || *p == ','))
            ++p;
        double v = 0;
        auto res = std::from_chars(p, stop, v);
        // The first text that is not a number ends the list, and whatever was read so far is
        // returned.
        if (res.ec != std::errc())
            break;
        values.push_back(v);
        p = res.ptr;
    }
    return values;
}

} // namespace kit
