#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Bytes of the raster held in memory at once: the field is written in slabs of at most this
/// size, whatever the raster's.
const std::int64_t SLAB_BYTES = 1 << 20;

/// One whole run of gridload on an argument vector whose first element is the invocation
/// name; prints its messages on standard output and returns the exit status (0 or -1).
int gridloadMain(const std::vector<std::string>& args);

/// Writes the raw raster `binname`, described by the sidecar binname + ".met", as one
/// HDF-EOS grid into `hdfname`, in slabs of at most `slabBytes` bytes, with `durable` synced
/// to the disk before and after it is moved into place; 0 when the field was written, -1
/// otherwise.
int gridload(const std::string& binname, const std::string& hdfname,
             std::int64_t slabBytes = SLAB_BYTES, bool durable = false);
