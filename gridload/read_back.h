#pragma once

#include <cstdint>
#include <string>

/// Reopens the closed file `path` and checks its structural metadata, the field
/// `fieldName` (its rank, extents and number type), its last sample against what was
/// written, and that no other data of the file lies in the field's bytes (fieldRunProblem): its
/// one run, or with `tileEdge` (a tile's extent along each dimension) the stored bytes of each
/// of its tiles, every tile written.
/// The library does not report every failed write while it closes a file (a full disk or a
/// size limit can cut the tail off while every call returns success; past 2 GiB its records
/// overwrite the field), and such a file must not replace the target.
bool readsBack(const std::string& path, const std::string& fieldName, int rank,
               const std::int32_t* edge, int dataType, const char* lastSample, int sampleSize,
               const std::int32_t* tileEdge = nullptr);
