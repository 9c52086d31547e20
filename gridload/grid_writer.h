#pragma once

#include "field_run.h"
#include "field_shape.h"
#include "field_storage.h"
#include "hdf_ids.h"
#include "messages.h"
#include "metadata.h"
#include "raw_file.h"
#include "slab_plan.h"

#include <string>
#include <vector>

/// How the field's bytes reach the file. Direct: the library converts and writes the first
/// slab, which places the field, and the rest are put into the file's order in bulk and written
/// where it placed them, by a thread of its own while the next is read where that thread is
/// free (SlabWriter).
/// DirectInSequence: the same, each slab written before the next is read, which is also what
/// Direct does where it has no second buffer or thread. ThroughLibrary: the library writes
/// every slab, which is also what both do where the field's place or the library's byte order
/// cannot be had.
enum class FieldWrite { Direct, DirectInSequence, ThroughLibrary };

/// One grid file from its creation to its check once closed: creates the file, defines the
/// grid and its field from a sidecar, writes the raster slab by slab, then detaches, closes
/// and reads the file back. A failing step returns its message. The grid is released before the
/// file that holds it, on every way out.
class GridWriter {
public:
    ~GridWriter();
    GridWriter() = default;
    GridWriter(const GridWriter&) = delete;
    GridWriter& operator=(const GridWriter&) = delete;

    /// Creates (replacing) the HDF-EOS file `path`, which lies in the directory open as `dir`,
    /// without fill values: every byte of the field is written once, by the slabs. False when
    /// it cannot.
    bool open(const std::string& path, int dir);
    /// Defines the grid, its projection, origin, registration, storage, dimension, field and
    /// fill value from `meta` (corners as the grid interface takes them), the field stored as
    /// `storage` says.
    GridOutcome define(const Metadata& meta, const FieldShape& shape, const FieldStorage& storage = {});
    /// Writes the field slab by slab from `raw` (named `rawName`) through `buffer`
    /// (plan.bufferBytes bytes), as `how` says; fails when a slab cannot be read or written.
    /// The buffer's samples may be left in the file's byte order.
    GridOutcome write(RawFile& raw, const SlabPlan& plan, void* buffer, const std::string& rawName,
                      FieldWrite how = FieldWrite::Direct);
    /// Writes the box of the field from `start` of `edge` samples per dimension, whose samples
    /// `data` holds in the field's order; boxes come in the field's order. A tiled field takes
    /// boxes of whole tiles, each tile written whole; a field in one run takes boxes that are
    /// one run of it (whole along every dimension after the first they cut), the first written
    /// by the library and the rest where it placed the field. `data` may be left in the file's
    /// byte order.
    GridOutcome writeBox(void* data, const std::int32_t start[3], const std::int32_t edge[3]);
    /// Bytes of the field written past the library.
    std::int64_t directBytes() const { return run_.written(); }
    /// Detaches and closes; true when the library completed the file and it reads back with
    /// the field as defined and written.
    bool finish();

private:
    /// Detaches the grid and closes the file from inside its directory; false on a failure.
    bool close();
    /// Takes the field's run in the file for the slabs after the first; false where it cannot
    /// be had.
    bool findRun();
    /// Writes each tile of the box at `data` whole.
    GridOutcome writeTiles(const void* data, const std::int32_t start[3], const std::int32_t edge[3]);
    /// Keeps the field's last sample from a box that ends where the field ends.
    void keepLastSample(const void* data, const std::int32_t start[3], const std::int32_t edge[3]);

    std::string path_;
    int dir_ = -1;
    Metadata meta_;
    FieldShape shape_;
    FieldStorage storage_;
    std::int32_t tileEdge_[3] = {1, 1, 1};
    std::vector<unsigned char> tile_;   ///< one tile, gathered from a box
    bool firstBoxWritten_ = false;
    char lastSample_[16] = {};
    int fd_ = -1;   ///< the file, for the slabs written past the library
    FieldRun run_;
    // Declared in this order so that the grid is detached before its file is closed.
    GridFileId file_;
    GridId grid_;
};
