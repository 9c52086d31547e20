#pragma once

#include <string>

/// A reason or note as rastdump prints it: the commands it suggests (gdalwarp, gdal_translate,
/// gdal_edit.py) name the GeoTIFF `in.tif` and their output `out.tif` (`rgb.tif`) where they
/// are made; here they get the GeoTIFF's own name, `gtifname`, and an output beside it named
/// after it and the change (scene.tif gives scene-epsg4326.tif, scene-float64.tif,
/// scene-rgb.tif, scene-northup.tif, scene-copy.tif), quoted for the shell where needed.
std::string withFileNames(const std::string& text, const std::string& gtifname);
