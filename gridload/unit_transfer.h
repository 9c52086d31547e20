#pragma once

#include "field_storage.h"
#include "grid_writer.h"
#include "messages.h"
#include "metadata.h"
#include "raster_parts.h"
#include "raw_file.h"

#include <cstdint>
#include <functional>
#include <string>

/// Where the parts of the raster go: `open` gives the writer of a part, its grid defined (or
/// null, with the failure in `failed`), `finish` completes it once its last unit is written.
struct PartSink {
    std::function<GridWriter*(int row, int col, GridOutcome& failed)> open;
    std::function<GridOutcome(int row, int col)> finish;
};

/// Bytes a unit takes: rows of the raster (of one band, for band-sequential rasters), as many as
/// fill `unitBytes` (a row of tiles for a tiled field, whatever its size), read in the raw file's
/// order; each part's share of a unit is one box of its field.
struct UnitPlan {
    std::int64_t rowsPerUnit = 1;
    std::int64_t bufferBytes = 0;   ///< of the largest unit
};

/// The units of the raster of `meta` stored as `storage`, at most `unitBytes` each where the
/// rows are not tiled.
UnitPlan planUnits(const Metadata& meta, const FieldStorage& storage, std::int64_t unitBytes);

/// Reads the raster of `meta` from `raw` (named `rawName`) in its own order, a unit at a time
/// into `buffer` (plan.bufferBytes) and `pieces` (as many, for parts narrower than the raster),
/// and writes each unit's share of each part through the writer `sink` opens for it. The parts
/// of one row of parts are open at once, every part for a band-sequential raster (in the order
/// of the bands); each is finished after its last unit.
GridOutcome transferUnits(RawFile& raw, const Metadata& meta, const PartPlan& parts, const UnitPlan& plan,
                          void* buffer, void* pieces, PartSink& sink, const std::string& rawName);
