#pragma once

#include "programs.h"

#include <cstdint>
#include <string>
#include <vector>

// GDAL's programs as the independent reader of what the converters read and write.
namespace kit {

/// Path of a GDAL program (gdalinfo, gdal_translate, ...), or "" when gdal-bin is missing.
std::string gdalProgram(const std::string& name);

/// True when gdal-bin, which has every GDAL program the tests run, is installed.
bool haveGdal();

/// gdal_translate -q with `options`, from `from` to `to`.
RunResult gdalTranslate(const std::vector<std::string>& options, const std::string& from, const std::string& to);

/// gdalwarp -q -overwrite with `options`, from `from` to `to` (made anew).
RunResult gdalWarp(const std::vector<std::string>& options, const std::string& from, const std::string& to);

/// The raster GDAL reads from `source` (a file or a subdataset name), as `gdal_translate -of
/// ENVI` (with `options`) writes it without a header in `interleave` (BSQ or BIP) order, via
/// `scratch`; "" after a message on standard error when GDAL fails.
std::string gdalRaw(const std::string& source, const std::string& interleave, const std::string& scratch,
                    const std::vector<std::string>& options = {});

/// `gdalinfo -json -proj4 source`: what GDAL reads of a raster but its pixels. The functions
/// below that take it spare a run of GDAL per call, which costs more than most tests' reading.
RunResult gdalInfo(const std::string& source);

/// As gdalRaw in band-sequential order, turned north up and west to east where GDAL's
/// geotransform says the source stores it otherwise, as rastdump delivers it; `info` is
/// gdalInfo(source).
std::string gdalRawNorthUp(const std::string& source, const std::string& scratch);
std::string gdalRawNorthUp(const std::string& source, const std::string& scratch, const RunResult& info);

/// GDAL's mask of band `band` (from 1) of `source`: one byte per pixel, 0 where GDAL takes the
/// pixel for nodata, turned north up as gdalRawNorthUp turns the pixels, via `scratch`; "" when
/// GDAL fails.
std::string gdalMaskNorthUp(const std::string& source, int band, const std::string& scratch);
std::string gdalMaskNorthUp(const std::string& source, int band, const std::string& scratch, const RunResult& info);

/// GDAL's name of the one field of the grid `grid` in the HDF-EOS file `hdf`.
std::string gridSubdataset(const std::string& hdf, const std::string& grid);

/// GDAL's reading of a raster's placement: size and geotransform (x = gt[0] + column gt[1] +
/// row gt[2], y = gt[3] + column gt[4] + row gt[5], at pixel corners) and the CRS as PROJ
/// parameters; `valid` is false when GDAL gives no geotransform.
struct GdalPlacement {
    bool valid = false;
    uint64_t width = 0, height = 0;
    double gt[6] = {};
    std::string proj4;
    double degreesPerUnit = 1;   ///< of a geographic CRS's angular unit
    double metresPerUnit = 1;    ///< of a projected CRS's linear unit
};
GdalPlacement gdalPlacement(const std::string& source);
GdalPlacement gdalPlacement(const RunResult& info);

/// The box a grid of GDAL's raster must have: the positions of its first and last pixels'
/// upper-left corners, turned north up and west to east; in degrees for geographic grids and in
/// metres for projected ones.
struct NorthUpBox {
    double left, up, right, bottom;
};
NorthUpBox northUpBox(const GdalPlacement& p);

/// GCTP projection and zone codes of a CRS given as PROJ parameters: 0/0 for geographic
/// coordinates, 1 and the zone (negative south) for UTM, the code of the projections a grid
/// holds (Albers 3, Lambert conformal 4, Mercator 5, polar stereographic 6, polyconic 7,
/// equidistant conic 8, transverse Mercator 9, stereographic 10, Lambert azimuthal 11,
/// azimuthal equidistant 12, sinusoidal 16, equirectangular 17, Mollweide 25) with zone 0;
/// projection -1 for anything else.
void gctpCodesOf(const std::string& proj4, int& projCode, int& zoneCode);

/// The numbers of the JSON array that follows `"key":[`, or nothing when absent.
std::vector<double> jsonNumbers(const std::string& json, const std::string& key);

} // namespace kit
