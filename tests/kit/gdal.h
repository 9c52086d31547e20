#pragma once

#include <string>
#include <vector>

// GDAL's programs as the independent reader of what the converters read and write.
namespace kit {

/// Path of a GDAL program (gdalinfo, gdal_translate, ...), or "" when gdal-bin is missing.
std::string gdalProgram(const std::string& name);

/// The raster GDAL reads from `source` (a file or a subdataset name), as `gdal_translate -of
/// ENVI` (with `options`) writes it without a header in `interleave` (BSQ or BIP) order, via
/// `scratch`; "" after a message on standard error when GDAL fails.
std::string gdalRaw(const std::string& source, const std::string& interleave, const std::string& scratch,
                    const std::vector<std::string>& options = {});

/// As gdalRaw in band-sequential order, turned north up and west to east where GDAL's
/// geotransform says the source stores it otherwise, as rastdump delivers it.
std::string gdalRawNorthUp(const std::string& source, const std::string& scratch);

/// GDAL's name of the one field of the grid `grid` in the HDF-EOS file `hdf`.
std::string gridSubdataset(const std::string& hdf, const std::string& grid);

/// The numbers of the JSON array that follows `"key":[`, or nothing when absent.
std::vector<double> jsonNumbers(const std::string& json, const std::string& key);

} // namespace kit
