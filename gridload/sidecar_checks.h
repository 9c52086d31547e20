#pragma once

#include "grid_limits.h"
#include "messages.h"
#include "metadata.h"

#include <cstdint>
#include <string>

/// True when `s` fits the NUL-terminated buffer of S2C.
bool fitsS2C(const std::string& s);

/// Why the text of a sidecar is not a whole one: the first line of a required key it lacks or
/// leaves empty (read, it would be 0), or a last line without its line end, either of which a
/// sidecar cut short has; none when it is whole.
GridOutcome sidecarTextProblem(const std::string& text, const CFGReader& cfg);

/// The first reason why the sidecar cannot describe a grid that can be written to `hdfname`
/// (the sidecar its subject unless said otherwise), or none; checked before any file is created.
/// With `inOneFile` false the raster goes to a set of grids, and may exceed what one holds.
GridOutcome metadataProblem(const Metadata& meta, const std::string& hdfname, bool inOneFile = true);
