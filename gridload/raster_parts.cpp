/*
 * Cuts a raster into a grid of rectangular parts, each small enough for one grid file, then
 * derives each part's sidecar, its file name and the set's index. planParts picks the part size,
 * either the one given or the largest that fits, with sides in whole tiles. It checks every
 * candidate with fits, which compares it with MAX_RASTER_BYTES, for a tiled field through
 * storedFieldBound. starts turns the chosen size into the PartPlan's boundaries, and partMeta,
 * partFileName and indexText read those boundaries.
 */
#include "raster_parts.h"

#include "grid_corners.h"
#include "grid_limits.h"

#include <algorithm>

namespace {

std::int64_t pixelBytes(const Metadata& meta)
{
    // One pixel's bytes across all bands: 4-byte samples in 3 bands give 12.
    return std::int64_t(meta.byteSize()) * meta.band;
}

/// True when a part of `rows` x `cols` pixels fits one grid file, stored as `storage` says.
bool fits(const Metadata& meta, const FieldStorage& storage, std::int64_t rows, std::int64_t cols)
{
    const std::int64_t bytes = rows * cols * pixelBytes(meta);
    if (!storage.tiled())
        return bytes <= MAX_RASTER_BYTES;
    // Counts whole tiles only, since sides come in tile multiples: a 512 x 1024 part of 256 x 256
    // tiles has 2 x 4 = 8 tiles.
    const std::int64_t tiles = rows / storage.tileRows * (cols / storage.tileCols);
    return storedFieldBound(bytes, tiles, storage.deflateLevel > 0) <= MAX_RASTER_BYTES;
}

std::int64_t roundUp(std::int64_t v, std::int64_t unit)
{
    // roundUp(5, 4) gives 8, and roundUp(8, 4) stays 8.
    return (v + unit - 1) / unit * unit;
}

/// Starts of the pieces of `size` cut into pieces of `piece` (the last one shorter).
std::vector<std::int32_t> starts(std::int32_t size, std::int64_t piece)
{
    std::vector<std::int32_t> s;
    // Size 10 and piece 4 give 0, 4, 8 and the closing 10, so the last piece is 2 long.
    for (std::int64_t at = 0; at < size; at += piece)
        s.push_back(static_cast<std::int32_t>(at));
    s.push_back(size);
    return s;
}

/// As few pieces of `size` as pieces of at most `most` allow, as even as multiples of `unit`
/// make them.
std::int64_t evenPiece(std::int32_t size, std::int64_t most, std::int64_t unit)
{
    // Size 1000, most 600, unit 256: count is 2, (1000 + 1) / 2 = 500 rounds up to 512, and
    // min(600, 512) leaves 512, so the pieces are 512 and 488 rather than 600 and 400.
    const std::int64_t count = (size + most - 1) / most;
    return std::min(most, roundUp((size + count - 1) / count, unit));
}

std::string digits(int v, int width)
{
    std::string text = std::to_string(v);
    // Pads with zeros to `width`: digits(7, 3) gives "007", and a value already wider is left
    // whole.
    return std::string(size_t(std::max(0, width - int(text.size()))), '0') + text;
}

} // namespace

PartPlan wholeRaster(const Metadata& meta)
{
    PartPlan plan;
    // The boundaries 0 and the height, then 0 and the width, make one row and one column of parts
    // that cover the raster.
    plan.rowStarts = {0, meta.height};
    plan.colStarts = {0, meta.width};
    return plan;
}

std::string planParts(const Metadata& meta, const FieldStorage& storage, std::int32_t partRows,
                      std::int32_t partCols, PartPlan& plan)
{
    // An untiled field may be cut at any row or column; a tiled one only at tile edges.
    const std::int64_t unitRows = storage.tiled() ? storage.tileRows : 1;
    const std::int64_t unitCols = storage.tiled() ? storage.tileCols : 1;
    // A part of one row or column would have no extent in that direction.
    const std::int64_t fewest = 2;
    std::int64_t rows = partRows, cols = partCols;
    // A width of 0 means choose it: whole raster rows are kept, and columns are narrowed only when
    // even leastRows full rows do not fit.
    if (cols == 0) {
        // Whole rows where the fewest rows a part can have fit.
        const std::int64_t leastRows = roundUp(fewest, unitRows);
        cols = meta.width;
        if (!fits(meta, storage, leastRows, cols)) {
            // Starts from the raw bytes, rounded down to whole tiles, then steps down a tile at a
            // time while fits, which for a tiled field goes through storedFieldBound, still
            // refuses.
            std::int64_t most = MAX_RASTER_BYTES / (leastRows * pixelBytes(meta)) / unitCols * unitCols;
            while (most >= unitCols && !fits(meta, storage, leastRows, most))
                most -= unitCols;
            if (most < std::max(fewest, unitCols))
                return "not even " + std::to_string(leastRows) + " rows of " + std::to_string(std::max(fewest, unitCols)) +
                       " pixels fit one grid file";
            // Spreads the width over as few columns as `most` allows, so that the last column is
            // no sliver.
            cols = evenPiece(meta.width, most, unitCols);
        }
    }
    // A height of 0 means choose it: as many rows as fit beside the width settled above, found the
    // same way.
    if (rows == 0) {
        std::int64_t most = MAX_RASTER_BYTES / (cols * pixelBytes(meta)) / unitRows * unitRows;
        while (most >= unitRows && !fits(meta, storage, most, cols))
            most -= unitRows;
        if (most < std::max(fewest, unitRows))
            return "parts " + std::to_string(cols) + " pixels wide cannot have rows enough to fit one grid file";
        rows = evenPiece(meta.height, most, unitRows);
    }
    // A given size larger than the raster is clamped to it, which leaves one row or column of
    // parts.
    rows = std::min<std::int64_t>(rows, meta.height);
    cols = std::min<std::int64_t>(cols, meta.width);
    const std::string size = std::to_string(rows) + " x " + std::to_string(cols);
    // Checked after clamping, so a side clamped to a raster extent that is not a whole number of
    // tiles is refused as well.
    if (rows % unitRows != 0 || cols % unitCols != 0)
        return "parts of " + size + " pixels are not cut in whole tiles of " + std::to_string(unitRows) + " x " +
               std::to_string(unitCols);
    // Sizes chosen above already passed fits, so this check matters for given sizes.
    if (!fits(meta, storage, rows, cols))
        return "parts of " + size + " pixels do not fit one grid file";
    plan.rowStarts = starts(meta.height, rows);
    plan.colStarts = starts(meta.width, cols);
    // Height 1001 cut into rows of 500 gives starts 0, 500, 1000, 1001: a last row of parts 1
    // pixel high, which is refused.
    for (int r = 0; r < plan.rows(); ++r)
        if (plan.height(r) < fewest)
            return "parts of " + size + " pixels leave a last row of parts " + std::to_string(plan.height(r)) +
                   " pixel high, which has no extent";
    for (int c = 0; c < plan.cols(); ++c)
        if (plan.width(c) < fewest)
            return "parts of " + size + " pixels leave a last column of parts " + std::to_string(plan.width(c)) +
                   " pixel wide, which has no extent";
    return "";
}

Metadata partMeta(const Metadata& meta, const PartPlan& plan, int row, int col)
{
    Metadata part = meta;
    const std::int32_t r0 = plan.rowStarts[size_t(row)], r1 = plan.rowStarts[size_t(row) + 1];
    const std::int32_t c0 = plan.colStarts[size_t(col)], c1 = plan.colStarts[size_t(col) + 1];
    part.width = c1 - c0;
    part.height = r1 - r0;
    const BBox& whole = meta.bbox.values;
    BBox& box = part.bbox.values;
    // Positions of pixel edges (outer edges) or of pixels (first and last pixel), as a share of
    // the box; the raster's own corners exactly where a part reaches them.
    const bool edges = meta.hasCorners && meta.corners == CORNERS_OUTER_EDGES;
    // With outer edges the box spans `width` pixel widths; with first and last pixels it spans
    // width - 1 steps, so with 100 columns, column 50 lies at left + (right - left) * 50 / 99.
    const double across = edges ? meta.width : meta.width - 1, down = edges ? meta.height : meta.height - 1;
    // With first and last pixels a part ends at its last pixel, c1 - 1; with outer edges it ends
    // at the edge after that pixel, whose index is c1.
    const std::int32_t last = edges ? 0 : 1;
    const auto x = [&](std::int32_t c) {
        // The raster's ends take its own corner values, so the outermost parts keep them exactly,
        // with no rounding.
        return c == 0 ? whole.left : c == std::int32_t(across) ? whole.right : whole.left + (whole.right - whole.left) * (c / across);
    };
    const auto y = [&](std::int32_t r) {
        return r == 0 ? whole.up : r == std::int32_t(down) ? whole.bottom : whole.up + (whole.bottom - whole.up) * (r / down);
    };
    box.left = x(c0);
    box.right = x(c1 - last);
    box.up = y(r0);
    box.bottom = y(r1 - last);
    return part;
}

std::string partFileName(const std::string& gridName, const PartPlan& plan, int row, int col)
{
    // With 12 rows of parts the last index, 11, has two digits, so row 3 is written "r03", and
    // names sort by position.
    const int rowDigits = int(std::to_string(plan.rows() - 1).size());
    const int colDigits = int(std::to_string(plan.cols() - 1).size());
    return gridName + "_r" + digits(row, rowDigits) + "_c" + digits(col, colDigits) + ".hdf";
}

std::string indexFileName(const std::string& gridName)
{
    return gridName + ".parts";
}

std::string indexText(const Metadata& meta, const PartPlan& plan)
{
    // A raster 1001 high and 2000 wide in 3 x 2 parts starts "raster 1001 2000 parts 3 2"; then
    // come the parts row by row, each with its column of parts.
    std::string text = "raster " + std::to_string(meta.height) + " " + std::to_string(meta.width) + " parts " +
                       std::to_string(plan.rows()) + " " + std::to_string(plan.cols()) + "\n";
    for (int r = 0; r < plan.rows(); ++r)
        for (int c = 0; c < plan.cols(); ++c)
            text += std::to_string(r) + " " + std::to_string(c) + " " + partFileName(meta.gridName, plan, r, c) + " " +
                    std::to_string(plan.rowStarts[size_t(r)]) + " " + std::to_string(plan.colStarts[size_t(c)]) + " " +
                    std::to_string(plan.height(r)) + " " + std::to_string(plan.width(c)) + "\n";
    return text;
}
