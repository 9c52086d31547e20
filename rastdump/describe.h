#pragma once

#include "missing_blocks.h"
#include "tiff_layout.h"
#include "metadata.h"
#include "outcome.h"
#include "rastdump.h"

#include <tiffio.h>

#include <string>
#include <vector>

/// The HDF number type samples of `sampleFormat` (TIFF tag 339) and `bits` are delivered as,
/// GDAL's reading of them, into `dataType`: packed depths widened to the next whole type;
/// refused for depths and formats no HDF number type holds or GDAL reads otherwise.
Outcome numberTypeFor(int sampleFormat, int bits, int& dataType);

/// The grid is named after the file alone, without directory and last extension; '/' and '\'
/// both separate directories.
std::string gridNameOf(const std::string& filename);

/// What a GeoTIFF holds, as the sidecar and the transfer need it.
struct Description {
    Metadata meta;
    TiffLayout layout;
    /// Each band's nodata as GDAL reads it, which the blocks the file leaves out read as.
    std::vector<StatedNodata> nodata;
    /// Things worth telling that do not stop the conversion (a nodata value left out).
    std::vector<std::string> notes;
};

/// Reads the sample layout, georeferencing and nodata of the open TIFF `filename` into `out`,
/// as `options` ask for the outputs; refused with the first reason found.
Outcome describe(TIFF* tif, const std::string& filename, const ConversionOptions& options, Description& out);
