/*
 * Copies a raw raster into a grid of parts, one unit of rows at a time. Units are read in the raw
 * file's order, then each part's columns are cut out and written as one box through the part's
 * GridWriter. A PartSink supplies the writers and finishes the parts. Band-sequential rasters are
 * read once per band, so every part stays open across all bands. The other orders open and finish
 * one row of parts at a time.
 */
#include "unit_transfer.h"

#include "box_copy.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

enum class Order { OneBand, Bsq, Bil, Bip };

Order orderOf(const Metadata& meta)
{
    // A single band is treated alike whatever dimOrder says. Otherwise 0 gives Bsq, 1 gives Bil
    // and any other value Bip.
    if (meta.band < 2)
        return Order::OneBand;
    return meta.dimOrder == 0 ? Order::Bsq : meta.dimOrder == 1 ? Order::Bil : Order::Bip;
}

/// Samples of one row as the raw file holds it in a unit: of one band where bands are sequential.
std::int64_t rowSamples(const Metadata& meta)
{
    // Example: width 100 with 3 bands gives 300 samples for Bil or Bip but 100 for Bsq, where a
    // row holds one band.
    return std::int64_t(meta.width) * (orderOf(meta) == Order::Bsq ? 1 : meta.band);
}

/// A box: where it starts and how far it goes along each of three dimensions.
struct Box {
    std::int32_t start[3] = {0, 0, 0};
    std::int32_t edge[3] = {1, 1, 1};
};

/// The unit of `rows` rows as an array (`extent`), the columns from `col` of `width` in it
/// (`columns`), and where they go in a part whose first row the unit's first row is `row` of.
void boxes(Order order, std::int32_t bands, std::int32_t band, std::int32_t rows, std::int32_t fullWidth,
           std::int32_t col, std::int32_t width, std::int32_t row, std::int32_t extent[3], Box& columns, Box& part)
{
    // extent is the unit's shape in raw order. columns selects the part's columns within it. part
    // places those samples in the part's field, shifted by row and, for Bsq, by band. OneBand uses
    // a third dimension of 1.
    switch (order) {
    case Order::OneBand:
        extent[0] = rows, extent[1] = fullWidth, extent[2] = 1;
        columns = {{0, col, 0}, {rows, width, 1}};
        part = {{row, 0, 0}, {rows, width, 1}};
        break;
    case Order::Bsq:
        extent[0] = 1, extent[1] = rows, extent[2] = fullWidth;
        columns = {{0, 0, col}, {1, rows, width}};
        part = {{band, row, 0}, {1, rows, width}};
        break;
    case Order::Bil:
        extent[0] = rows, extent[1] = bands, extent[2] = fullWidth;
        columns = {{0, 0, col}, {rows, bands, width}};
        part = {{row, 0, 0}, {rows, bands, width}};
        break;
    case Order::Bip:
        extent[0] = rows, extent[1] = fullWidth, extent[2] = bands;
        columns = {{0, col, 0}, {rows, width, bands}};
        part = {{row, 0, 0}, {rows, width, bands}};
        break;
    }
}

} // namespace

UnitPlan planUnits(const Metadata& meta, const FieldStorage& storage, std::int64_t unitBytes)
{
    const std::int64_t rowBytes = rowSamples(meta) * meta.byteSize();
    UnitPlan plan;
    // A tiled field takes a row of tiles however large. Otherwise as many rows as fit unitBytes,
    // at least one: 600-byte rows and 1048576 bytes give 1747 rows, then capped at the raster's
    // height.
    plan.rowsPerUnit = storage.tiled() ? storage.tileRows : std::max<std::int64_t>(1, unitBytes / rowBytes);
    plan.rowsPerUnit = std::min<std::int64_t>(plan.rowsPerUnit, meta.height);
    plan.bufferBytes = plan.rowsPerUnit * rowBytes;
    return plan;
}

GridOutcome transferUnits(RawFile& raw, const Metadata& meta, const PartPlan& parts, const UnitPlan& plan,
                          void* buffer, void* pieces, PartSink& sink, const std::string& rawName)
{
    const Order order = orderOf(meta);
    const int sampleSize = meta.byteSize();
    const std::int64_t rowBytes = rowSamples(meta) * sampleSize;
    // Band-sequential bands lie one after another in the raw file, so each band is a separate pass
    // over all rows of parts.
    const std::int32_t passes = order == Order::Bsq ? meta.band : 1;
    std::vector<GridWriter*> writers(size_t(parts.rows()) * parts.cols(), nullptr);
    const auto openRow = [&](int row) -> GridOutcome {
        for (int col = 0; col < parts.cols(); ++col) {
            GridOutcome failed;
            // Writers are indexed row*cols+col. A null writer comes with failed set, and the first
            // failure stops the transfer.
            writers[size_t(row) * parts.cols() + col] = sink.open(row, col, failed);
            if (failed.failed())
                return failed;
        }
        return {};
    };
    const auto finishRow = [&](int row) -> GridOutcome {
        for (int col = 0; col < parts.cols(); ++col)
            if (GridOutcome o = sink.finish(row, col); o.failed())
                return o;
        return {};
    };
    // Band-sequential samples reach every part once per band: all parts are open throughout.
    for (int row = 0; order == Order::Bsq && row < parts.rows(); ++row)
        if (GridOutcome o = openRow(row); o.failed())
            return o;
    for (std::int32_t band = 0; band < passes; ++band) {
        for (int row = 0; row < parts.rows(); ++row) {
            if (order != Order::Bsq)
                if (GridOutcome o = openRow(row); o.failed())
                    return o;
            const std::int32_t first = parts.rowStarts[size_t(row)], end = parts.rowStarts[size_t(row) + 1];
            for (std::int32_t at = first; at < end;) {
                // The last unit of a row of parts can be shorter than rowsPerUnit. Units never
                // cross into the next row of parts.
                const std::int32_t rows = static_cast<std::int32_t>(std::min<std::int64_t>(plan.rowsPerUnit, end - at));
                // Only Bsq has a band above 0, which skips the earlier bands. Example: height
                // 1000, 200-byte rows, band 2 and row 300 give (2000+300)*200 = 460000.
                const std::int64_t offset = (std::int64_t(band) * meta.height + at) * rowBytes;
                const std::int64_t bytes = rows * rowBytes;
                errno = 0;
                if (!raw.read(buffer, bytes, offset))
                    return fail(GL_RAW, "Failed to Writing data field " + meta.gridName, rawName,
                                systemReason("ends before byte " + std::to_string(offset + bytes) + " of the raster"));
                for (int col = 0; col < parts.cols(); ++col) {
                    const std::int32_t c0 = parts.colStarts[size_t(col)], width = parts.width(col);
                    std::int32_t extent[3];
                    Box columns, part;
                    // at - first is the unit's first row within the part, since each part counts
                    // rows from its own top.
                    boxes(order, meta.band, band, rows, meta.width, c0, width, at - first, extent, columns, part);
                    void* data = buffer;
                    // A part as wide as the raster uses the unit as read. A narrower one has its
                    // columns gathered into pieces first.
                    if (width != meta.width) {
                        copyBox(buffer, extent, columns.start, columns.edge, pieces, sampleSize);
                        data = pieces;
                    }
                    GridWriter* writer = writers[size_t(row) * parts.cols() + col];
                    if (GridOutcome o = writer->writeBox(data, part.start, part.edge); o.failed())
                        return o;
                }
                at += rows;
            }
            // Finishing the row here means that, outside Bsq, only one row of parts has open
            // writers at a time.
            if (order != Order::Bsq)
                if (GridOutcome o = finishRow(row); o.failed())
                    return o;
        }
    }
    // Bsq parts are finished only after the last band pass has written into them.
    for (int row = 0; order == Order::Bsq && row < parts.rows(); ++row)
        if (GridOutcome o = finishRow(row); o.failed())
            return o;
    return {};
}
