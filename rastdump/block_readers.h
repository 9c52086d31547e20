#pragma once

#include "layout.h"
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
    uint64_t rowBytes(uint32_t i, const Layout& l) const;
};

/// True when libtiff would hand out every strip's leading bytes unchanged: no compression, no
/// bit reversal, samples in the machine's byte order, and every strip whole inside the file.
/// Anything doubtful is left to the decoding readers, which report damage as libtiff sees it.
bool findStoredStrips(TIFF* tif, const Layout& l, StoredStrips& s);

/// Rows of one plane in the order of the raster, a block of rows at a time.
struct BlockSpan {
    uint32_t first = 0;   ///< first row of the block
    uint32_t rows = 0;
};

/// Decoded rows of the raster, block by block, whatever the TIFF's organisation. Blocks are
/// asked for by index, in increasing order within a plane; each holds whole rows of
/// Layout::lineSize bytes.
class BlockReader {
public:
    BlockReader(TIFF* tif, const Layout& l) : tif_(tif), l_(l) {}
    virtual ~BlockReader() = default;
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    /// Blocks in one plane.
    uint32_t count() const { return (l_.height + rows_ - 1) / rows_; }
    /// The rows block `index` holds.
    BlockSpan span(uint32_t index) const;
    /// Rows of the largest block.
    uint32_t maxRows() const { return rows_; }
    /// Reads block `index` of plane `plane` into data(); false when it cannot be read.
    virtual bool load(uint32_t index, uint16_t plane) = 0;
    const uint8_t* data() const { return block_.get(); }
    /// Sets the rows of every block but the last and allocates the block; false without memory.
    bool allocate(uint32_t rows);

protected:
    uint8_t* block() { return block_.get(); }
    /// libtiff can report success for rows it decoded only in part (a JPEG strip narrower
    /// than the image); the rest must not be whatever the buffer held before.
    void clear(uint32_t rows);

    TIFF* tif_;
    const Layout& l_;

private:
    uint32_t rows_ = 1;
    TiffBuf block_;
};

/// The reader for the TIFF's organisation: tile rows, strips too large to hold read scanline by
/// scanline, stored strips read without libtiff where `stored` is given, or decoded strips.
/// Returns a result code (RD_BAD_LAYOUT for tiles that do not fit the image, RD_NO_MEMORY).
int makeBlockReader(TIFF* tif, const Layout& l, const StoredStrips* stored,
                    std::unique_ptr<BlockReader>& reader);
