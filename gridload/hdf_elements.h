#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// Why the field's run of `length` bytes at `offset` in the closed HDF4 file open as `fd` is
/// not the field's alone, or "" when it is. The file's own table of contents (its blocks of
/// data descriptors) is read: the file must end within HDF4's signed 32-bit offsets, list the
/// run once, and no other data element or block of the table may lie in it or beyond the
/// file's end. Past those offsets HDF4 writes its last records over the field, and reports
/// no failure.
std::string fieldRunProblem(int fd, std::int64_t offset, std::int64_t length);

/// One run of a field's stored bytes in the file.
struct StoredRun {
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

/// fieldRunProblem() for a field stored in several runs (the tiles of a tiled field): each
/// listed once, none overlapping another.
std::string fieldRunsProblem(int fd, std::vector<StoredRun> runs);
