#pragma once

#include "metadata.h"
#include "test_support.h"

#include <cstdint>
#include <string>

namespace gridtest {

/// Runs the built gridload with the raw and HDF-EOS file names.
testsupport::RunResult runGridload(const std::string& raw, const std::string& hdf);

/// A sidecar record as rastdump would write it: geographic, spheroid/origin/registration 0.
Metadata makeMeta(const std::string& gridName, int width, int height, int band, int dimOrder,
                  int dataType);

/// n bytes that differ from position to position and from seed to seed.
std::string patternBytes(std::size_t n, std::uint32_t seed = 1);

/// Writes `bytes` as the raw file `raw` and `meta` as its sidecar raw + ".met".
void writeFixture(const std::string& raw, Metadata meta, const std::string& bytes);

/// Reorders a raster of `samples` samples of `size` bytes from `dimOrder` (0 BSQ, 1 BIL,
/// 2 BIP) to band-sequential order.
std::string toBandSequential(const std::string& raster, int width, int height, int band,
                             int dimOrder, int size);

} // namespace gridtest
