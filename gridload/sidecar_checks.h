#pragma once

#include "grid_limits.h"
#include "messages.h"
#include "metadata.h"

#include <cstdint>
#include <string>

/// True when `s` fits the NUL-terminated buffer of S2C.
bool fitsS2C(const std::string& s);

/// The first reason why the sidecar cannot describe a grid that can be written to `hdfname`
/// (the sidecar its subject unless said otherwise), or none; checked before any file is created.
GridOutcome metadataProblem(const Metadata& meta, const std::string& hdfname);
