#pragma once

#include "files.h"
#include "programs.h"
#include "rasters.h"

#include <string>

namespace gridtest {

/// Runs the built gridload with the raw and HDF-EOS file names.
kit::RunResult runGridload(const std::string& raw, const std::string& hdf);

/// Writes a pattern raster for `meta` as dir/in.raw with its sidecar, runs gridload into
/// dir/out.hdf and returns the raster written.
std::string loadPattern(const kit::ScopedTempDir& dir, const Metadata& meta, uint32_t seed,
                        kit::RunResult& run);

} // namespace gridtest
