#pragma once

#include "metadata.h"
#include "outcome.h"
#include "tiff_layout.h"

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

/// A band's nodata value as GDAL reads it (from the .aux.xml beside the file, else its nodata
/// tag) before it is fitted to the samples: GDAL reads it in the blocks the file leaves out,
/// whatever the sidecar makes of it.
struct StatedNodata {
    enum Kind { None, Number };
    Kind kind = None;
    double value = 0;   ///< for Number
    std::string text;   ///< as stated, without surrounding blanks
};

/// One sample of HDF number type `dataType`, in the machine's byte order, as GDAL fills a block
/// the file leaves out when the band's nodata is `nodata`: zeros without one; otherwise the
/// value rounded half away from zero and clamped for integer samples (NaN as 0), rounded to
/// the nearest float for 32-bit floating point (an infinity beyond the largest float's half
/// step), unchanged for 64-bit floating point, and the text read as a whole number for 64-bit
/// integers. Refused where GDAL's reading is not known or not the same in every version: a
/// 64-bit integer nodata not written as a whole number of the type, and on 8-bit signed samples
/// a value outside -128 to 127 or not whole (GDAL 3.6 converts those as if the samples were
/// unsigned).
Outcome missingSample(const StatedNodata& nodata, int dataType, std::string& sample);

/// The strips or tiles that the file leaves out (byte count 0: GDAL reads them as the band's
/// nodata, whatever their offset) and those with bytes but no offset, which libtiff and GDAL
/// read from the file's header; each with the index of its first, counting from 0.
struct BlockCensus {
    uint32_t missing = 0;
    uint32_t firstMissing = 0;
    uint32_t headerBytes = 0;
    uint32_t firstHeaderBytes = 0;
};
BlockCensus takeBlockCensus(TIFF* tif);

/// Sets `l.missingFill` to the pixel that GDAL reads wherever the TIFF leaves a block out,
/// band `b`'s nodata being `nodata[b]` (none where `nodata` has no entry) and its samples those
/// of `meta`. Refuses a block with bytes but no offset, and missing blocks whose value GDAL
/// reads in a way not known (see missingSample). Adds a note when the sidecar's fill value does
/// not mark the pixels of missing blocks.
Outcome fillMissingBlocks(TIFF* tif, const std::vector<StatedNodata>& nodata, const Metadata& meta, TiffLayout& l,
                          std::vector<std::string>& notes);
