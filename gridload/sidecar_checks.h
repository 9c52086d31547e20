#pragma once

#include "metadata.h"

#include <cstdint>
#include <string>

/// The largest raster a field takes: one signed 32-bit read count, a 32-bit buffer size.
const std::int64_t MAX_RASTER_BYTES = 2147483647;

/// Byte count of the raster, or -1 when it exceeds MAX_RASTER_BYTES (or any factor is below 1).
std::int64_t rasterBytes(const Metadata& meta);

/// True when `s` fits the NUL-terminated buffer of S2C.
bool fitsS2C(const std::string& s);

/// The first reason why the sidecar cannot describe a grid that can be written to `hdfname`,
/// or "" when there is none; checked before any file is created.
std::string metadataProblem(const Metadata& meta, const std::string& hdfname);
