#pragma once

#include "field_storage.h"
#include "metadata.h"

#include <cstdint>
#include <string>
#include <vector>

/// How a raster is cut into the grids of a set: rows of parts, each cut into the same columns
/// of parts; every part whole rows and whole columns of the raster. A raster in one grid is
/// one part.
struct PartPlan {
    std::vector<std::int32_t> rowStarts = {0, 0};   ///< the first row of each row of parts, then the height
    std::vector<std::int32_t> colStarts = {0, 0};   ///< the first column of each column of parts, then the width

    int rows() const { return static_cast<int>(rowStarts.size()) - 1; }
    int cols() const { return static_cast<int>(colStarts.size()) - 1; }
    std::int32_t height(int row) const { return rowStarts[size_t(row) + 1] - rowStarts[size_t(row)]; }
    std::int32_t width(int col) const { return colStarts[size_t(col) + 1] - colStarts[size_t(col)]; }
};

/// The most parts open at once: HDF4 keeps 32 files open at most.
const int MAX_OPEN_PARTS = 16;

/// The whole raster of `meta` as one part.
PartPlan wholeRaster(const Metadata& meta);

/// Cuts the raster of `meta` into parts of `partRows` x `partCols` pixels (0: as large as a
/// grid file holds, whole rows where they fit, as few parts as that allows, of sizes as even as
/// the tiles let them be), their sides multiples of `storage`'s tiles. The reason it cannot be
/// cut so, or "".
std::string planParts(const Metadata& meta, const FieldStorage& storage, std::int32_t partRows,
                      std::int32_t partCols, PartPlan& plan);

/// The sidecar of part (`row`, `col`): its size and its corners in the raster's convention, the
/// rest of `meta`'s; `meta`'s corners as the sidecar gives them (degrees, not packed).
Metadata partMeta(const Metadata& meta, const PartPlan& plan, int row, int col);

/// The file name of part (`row`, `col`) of a set of grids named `gridName`: NAME_rR_cC.hdf,
/// R and C with as many digits as the last one needs, so that the names sort by position.
std::string partFileName(const std::string& gridName, const PartPlan& plan, int row, int col);

/// The name of the set's index, which lists its parts: NAME.parts.
std::string indexFileName(const std::string& gridName);

/// The index: one line per part, "ROW COL FILE FIRST_ROW FIRST_COLUMN ROWS COLUMNS", after a
/// line naming the raster's size.
std::string indexText(const Metadata& meta, const PartPlan& plan);
