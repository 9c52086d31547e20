#pragma once

#include "layout.h"
#include "metadata.h"

#include <geo_normalize.h>
#include <tiffio.h>

#include <string>

/// GCTP projection, zone and spheroid of a grid.
struct GctpCodes {
    int projCode = 0;
    int zoneCode = 0;
    int sphereCode = 0;
};

/// The HDF number type of samples of `sampleFormat` (TIFF tag 339) and `bits`, into
/// `dataType`; a result code (RD_BAD_SIGNED_DEPTH, RD_BAD_FLOAT_DEPTH, RD_BAD_UNSIGNED_DEPTH).
int numberTypeFor(int sampleFormat, int bits, int& dataType);

/// The GCTP codes of a normalised GeoTIFF definition: WGS 84 geographic, or a WGS 84 UTM zone
/// (a negative zone south of the equator); a result code (RD_NOT_WGS84, RD_BAD_PROJECTION).
int gctpFor(const GTIFDefn& defn, GctpCodes& codes);

/// The grid is named after the file alone, without directory and last extension; '/' and '\'
/// both separate directories.
std::string gridNameOf(const std::string& filename);

/// What a GeoTIFF holds, as the sidecar and the transfer need it.
struct Description {
    Metadata meta;
    Layout layout;
};

/// Reads the sample layout and georeferencing of the open TIFF `filename` into `out`, the
/// sidecar in band-sequential order when `toBSQ`; a result code.
int describe(TIFF* tif, const std::string& filename, bool toBSQ, Description& out);
