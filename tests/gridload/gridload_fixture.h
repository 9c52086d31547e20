#pragma once

#include "files.h"
#include "programs.h"
#include "rasters.h"

#include <string>
#include <vector>

namespace gridtest {

/// Runs the built gridload with the raw and HDF-EOS file names.
kit::RunResult runGridload(const std::string& raw, const std::string& hdf);

/// Writes a pattern raster for `meta` as dir/in.raw with its sidecar, runs gridload into
/// dir/out.hdf and returns the raster written.
std::string loadPattern(const kit::ScopedTempDir& dir, const Metadata& meta, uint32_t seed,
                        kit::RunResult& run);

} // namespace gridtest

namespace gridtest {

/// Runs the built gridload with `options` before the raw and HDF-EOS file names.
kit::RunResult runGridloadWith(std::vector<std::string> options, const std::string& raw, const std::string& hdf);

/// Compares each part of the set `setDir` (gridload --split, its index NAME.parts) as GDAL reads
/// it with the same window of the raw file `raw`, via a scratch file in `scratchDir`; one line
/// per difference, "" when there is none. `parts` gets the number of parts compared.
std::string partsAgainstRaw(const std::string& setDir, const Metadata& meta, const std::string& raw,
                            const std::string& scratchDir, int& parts);

} // namespace gridtest
