#pragma once

#include "huge_pages.h"
#include "packed_samples.h"
#include "tiff_layout.h"
#include "outcome.h"
#include "tiff_handles.h"

#include <cstdint>
#include <memory>

/// The strips of an image whose stored bytes are the output as they stand.
struct StoredStrips {
    const uint64_t* offsets = nullptr;
    const uint64_t* byteCounts = nullptr;
    uint32_t count = 0;
    uint32_t perPlane = 0;
    uint32_t rowsPerStrip = 0;

    /// Bytes of output in strip i: its rows, however many more bytes it stores.
    uint64_t rowBytes(uint32_t i, const TiffLayout& l) const;

    /// Calls `run(offset, length, before)` for each run of the strips `first` to `end` - 1 that
    /// lie back to back in the file, `before` being the output bytes of the strips ahead of the
    /// run: one read or copy a run instead of one a strip. Stops at the first call that returns
    /// false, and is false then.
    template <typename Run>
    bool forEachRun(uint32_t first, uint32_t end, const TiffLayout& l, Run run) const
    {
        uint64_t runStart = 0, runLength = 0, before = 0;
        for (uint32_t i = first; i < end; ++i) {
            const uint64_t bytes = rowBytes(i, l);
            if (runLength > 0 && offsets[i] == runStart + runLength) {
                runLength += bytes;
                continue;
            }
            if (runLength > 0 && !run(runStart, runLength, before))
                return false;
            before += runLength;
            runStart = offsets[i];
            runLength = bytes;
        }
        return runLength == 0 || run(runStart, runLength, before);
    }
};

/// True when libtiff would hand out every strip's leading bytes unchanged and they are the
/// samples delivered: no compression, no bit reversal, samples in the machine's byte order and
/// of a whole type, and every strip whole inside the file.
/// Anything doubtful is left to the decoding readers, which report damage as libtiff sees it.
bool findStoredStrips(TIFF* tif, const TiffLayout& l, StoredStrips& s);

/// Rows of one plane: the first and how many.
struct BlockSpan {
    uint32_t first = 0;
    uint32_t rows = 0;
};

/// Decoded rows of the raster, block by block, whatever the TIFF's organisation, turned north
/// up and west to east where the TIFF stores them otherwise (rows of a block reversed, pixels
/// of a row reversed, and blocks of a plane taken last first unless the reader can only take
/// them as stored). Blocks are asked for by index, in increasing order within a plane; each
/// holds whole rows of TiffLayout::lineSize bytes, the rows span() names, their samples widened
/// where the file packs them. Strips and tiles that the file leaves out (byte count 0) read as
/// TiffLayout::missingFill.
class BlockReader {
public:
    /// `storedOrder`: blocks come in the file's order even where that is not the output's.
    BlockReader(TIFF* tif, const TiffLayout& l, bool storedOrder = false)
        : tif_(tif), l_(l), widen_(l.widens() ? widenerFor(l.bitsPerSample, l.floating) : nullptr),
          storedOrder_(storedOrder && l.flipY)
    {
    }
    virtual ~BlockReader() = default;
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    /// Blocks in one plane.
    uint32_t count() const { return (l_.height + rows_ - 1) / rows_; }
    /// The rows of the raster, north up, that block `index` holds.
    BlockSpan span(uint32_t index) const;
    /// Rows of the largest block.
    uint32_t maxRows() const { return rows_; }
    /// False when the blocks come last first for the output, each to be written at its span.
    bool inOutputOrder() const { return !storedOrder_; }
    /// Reads block `index` of plane `plane` into data(); false when it cannot be read.
    bool read(uint32_t index, uint16_t plane);
    const uint8_t* data() const { return block_.get(); }
    /// Sets the rows of every stored block but the last and allocates the block, and where
    /// samples are widened the rows they are decoded into; false without memory.
    bool allocate(uint32_t rows);

protected:
    /// Reads the stored rows `stored` of plane `plane` into block(), as the TIFF stores them.
    virtual bool load(const BlockSpan& stored, uint16_t plane) = 0;
    uint8_t* block() { return block_.get(); }
    /// Where row `row` of the block is decoded: into the block, or where samples are widened
    /// into rows of TiffLayout::storedLineSize bytes that widen() turns into the block's.
    uint8_t* decodeTarget(uint32_t row);
    /// Widens the decoded rows `row` to `row` + `rows` - 1 into the block; nothing where
    /// samples are decoded as delivered.
    void widen(uint32_t row, uint32_t rows);
    /// The widening of decoded samples, or null.
    WidenFn widener() const { return widen_; }
    /// libtiff can report success for rows it decoded only in part (a JPEG strip narrower
    /// than the image); the rest must not be whatever the buffer held before: `rows` decoded
    /// rows at `at` are zeroed before they are decoded.
    void clear(uint8_t* at, uint32_t rows);
    /// True when the file stores nothing for this strip or tile.
    bool empty(uint32_t strile) const;
    /// Writes `bytes` bytes of whole pixels of plane `plane` at `at` as the pixels of a strip or
    /// tile the file leaves out.
    void fillMissing(uint8_t* at, uint64_t bytes, uint16_t plane) const;

    TIFF* tif_;
    const TiffLayout& l_;

private:
    WidenFn widen_;
    BlockSpan storedSpan(uint32_t storedIndex) const;
    uint32_t storedIndex(uint32_t index) const;
    void turn(uint32_t rows);

    bool storedOrder_;
    uint32_t rows_ = 1;
    StreamBuffer block_;
    StreamBuffer decoded_;   // rows as decoded, where samples are widened
};

/// A strip larger than this is decoded a scanline at a time rather than held whole.
constexpr uint64_t kMaxStripBytes = 16u << 20;

/// How the raster's bytes are taken from the file, chosen once from its organisation and the
/// output's order, as libtiff's tiffcp picks its copy function.
enum class ReadPath {
    CopyStored,          ///< the stored strips copied unchanged: they are the output, in its order
    StoredRuns,          ///< stored strips read without libtiff, then turned or split
    Strips,              ///< strips decoded whole
    Scanlines,           ///< strips too large to hold, decoded a scanline at a time
    ScanlinesAsStored,   ///< the same, compressed and stored south to north: in the file's order
    TileRows,            ///< tiles decoded a row of tiles at a time
};

/// The path for the TIFF, given whether its stored strips are the output's bytes (StoredStrips).
ReadPath chooseReadPath(TIFF* tif, const TiffLayout& l, bool haveStored);

/// The reader of `path` (any but CopyStored); `stored` serves StoredRuns. Returns RD_OK,
/// RD_BAD_LAYOUT for tiles that do not fit the image, or RD_NO_MEMORY.
Outcome makeBlockReader(TIFF* tif, const TiffLayout& l, ReadPath path, const StoredStrips& stored,
                        std::unique_ptr<BlockReader>& reader);
