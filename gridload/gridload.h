#pragma once

#include "pipe_handoff.h"

#include <cstdint>
#include <string>
#include <vector>

/// Bytes of the raster held in memory at once: the field is written in slabs of at most this
/// size, whatever the raster's.
const std::int64_t SLAB_BYTES = 1 << 20;

/// How the raster is laid out in grid files (the options --tile, --deflate and --split).
struct GridLayout {
    bool tiled = false;                       ///< the field in tiles
    std::int32_t tileRows = 0, tileCols = 0;  ///< 0: chosen to divide the raster
    int deflateLevel = 0;                     ///< 0: not compressed
    bool split = false;                       ///< a set of grids in a directory, not one grid file
    std::int32_t partRows = 0, partCols = 0;  ///< 0: as large as a grid file holds
};

/// One whole run of gridload on an argument vector whose first element is the invocation
/// name; prints its messages on standard output and returns the exit status (0, -1, or
/// UNSYNCED_STATUS as gridload() returns it).
int gridloadMain(const std::vector<std::string>& args);

/// Writes the raw raster `binname`, described by the sidecar binname + ".met", as one
/// HDF-EOS grid into `hdfname`, in slabs of at most `slabBytes` bytes, with `durable` synced
/// to the disk before and after it is moved into place, and a raw file that is a named pipe
/// waited for at most `pipeWait` seconds while no writer shows (pipe_handoff); 0 when the field was written,
/// UNSYNCED_STATUS when the grid is in place but its directory could not be synced after, -1
/// otherwise (the target is as it was). `layout` stores the field in tiles, or writes the raster
/// as a set of grids into the directory `hdfname`, moved into place whole. Unless `quiet`, it
/// prints the buffer size line, and tells on standard error as it goes a wait at the pipe that
/// goes on and, on a terminal, its progress.
int gridload(const std::string& binname, const std::string& hdfname,
             std::int64_t slabBytes = SLAB_BYTES, bool durable = false,
             int pipeWait = pipe_handoff::DEFAULT_WAIT_SECONDS, const GridLayout& layout = {}, bool quiet = false);
