#include "block_readers.h"

#include "fd_io.h"
#include "rastdump.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

// Buffers are sized to keep the transfer's memory bounded whatever the raster's size.
// Whole strips are decoded into blocks of about this size: large enough that each write moves
// a useful amount, small enough to stay in the processor's cache between decoding and writing.
const uint64_t kBlockBytes = 1u << 20;
// A strip larger than this is decoded a scanline at a time rather than held whole.
const uint64_t kMaxStripBytes = 16u << 20;
// A tile wider than the image is decoded whole across; beyond this many bytes for the rows
// inside the image it is refused, since a few bytes of compressed data can claim gigabytes.
const uint64_t kMaxWideTileBytes = 256u << 20;

// Strips too large to hold, read one scanline at a time.
class ScanlineReader : public BlockReader {
public:
    using BlockReader::BlockReader;

    bool load(uint32_t index, uint16_t plane) override
    {
        const BlockSpan s = span(index);
        clear(s.rows);
        for (uint32_t r = 0; r < s.rows; ++r)
            if (TIFFReadScanline(tif_, block() + r * l_.lineSize, s.first + r, plane) < 0)
                return false;
        return true;
    }
};

// Whole strips decoded straight into the block: a block starts on a strip boundary and ends
// on one or at the last row.
class StripReader : public BlockReader {
public:
    StripReader(TIFF* tif, const Layout& l, uint32_t rowsPerStrip)
        : BlockReader(tif, l), rowsPerStrip_(rowsPerStrip)
    {
    }

    bool load(uint32_t index, uint16_t plane) override
    {
        const BlockSpan s = span(index);
        clear(s.rows);
        for (uint32_t r = 0; r < s.rows; r += rowsPerStrip_) {
            const uint32_t rows = std::min(rowsPerStrip_, s.rows - r);
            const tmsize_t want = static_cast<tmsize_t>(rows * l_.lineSize);
            if (TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, s.first + r, plane),
                                     block() + r * l_.lineSize, want) != want)
                return false;
        }
        return true;
    }

private:
    uint32_t rowsPerStrip_;
};

// Stored strips read without libtiff. Strips per block are a few hundred at most, each a
// handful of rows: one read per run of strips that lie back to back saves the seek and read
// libtiff makes for every strip.
class StoredRunReader : public BlockReader {
public:
    StoredRunReader(TIFF* tif, const Layout& l, const StoredStrips& stored)
        : BlockReader(tif, l), s_(stored)
    {
    }

    bool load(uint32_t index, uint16_t plane) override
    {
        const BlockSpan span = this->span(index);
        const int fd = TIFFFileno(tif_);
        uint8_t* runDst = block();
        uint64_t runStart = 0, runLength = 0;
        for (uint32_t r = 0; r < span.rows; r += s_.rowsPerStrip) {
            const uint32_t i = plane * s_.perPlane + (span.first + r) / s_.rowsPerStrip;
            const uint64_t bytes = s_.rowBytes(i, l_);
            if (runLength > 0 && s_.offsets[i] == runStart + runLength) {
                runLength += bytes;
                continue;
            }
            if (runLength > 0 && !preadAll(fd, runDst, runLength, runStart))
                return false;
            runDst = block() + uint64_t(r) * l_.lineSize;
            runStart = s_.offsets[i];
            runLength = bytes;
        }
        return preadAll(fd, runDst, runLength, runStart);
    }

private:
    const StoredStrips& s_;
};

// A row of tiles decoded and cut into scanlines. libtiff decodes a tile from its top down to
// the size asked for, so only the tile rows inside the image are decoded and held.
class TileRowReader : public BlockReader {
public:
    TileRowReader(TIFF* tif, const Layout& l, uint32_t tileWidth)
        : BlockReader(tif, l), tileW_(tileWidth)
    {
    }

    bool allocateTile(uint64_t bytes)
    {
        tile_ = tiffAlloc(bytes);
        return tile_ != nullptr;
    }

    bool load(uint32_t index, uint16_t plane) override
    {
        const BlockSpan s = span(index);
        const uint64_t px = l_.pixelBytes();
        const uint64_t tileRow = uint64_t(tileW_) * px;
        const uint64_t want = s.rows * tileRow;
        for (uint32_t x = 0; x < l_.width; x += tileW_) {
            const uint32_t tile = TIFFComputeTile(tif_, x, s.first, 0, plane);
            std::memset(tile_.get(), 0, want);   // as for strips, see clear()
            if (TIFFReadEncodedTile(tif_, tile, tile_.get(), static_cast<tmsize_t>(want)) !=
                static_cast<tmsize_t>(want))
                return false;
            const uint64_t cols = std::min(tileW_, l_.width - x);
            for (uint32_t r = 0; r < s.rows; ++r)
                std::memcpy(block() + r * l_.lineSize + x * px, tile_.get() + r * tileRow, cols * px);
        }
        return true;
    }

private:
    uint32_t tileW_;
    TiffBuf tile_;
};

int makeTileRowReader(TIFF* tif, const Layout& l, std::unique_ptr<BlockReader>& reader)
{
    uint32_t tileW = 0, tileH = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH) ||
        tileW == 0 || tileH == 0)
        return RD_BAD_LAYOUT;
    if (TIFFTileRowSize64(tif) != uint64_t(tileW) * l.pixelBytes() ||
        TIFFTileSize64(tif) != uint64_t(tileW) * tileH * l.pixelBytes())
        return RD_BAD_LAYOUT;
    // Rows of a tile below the image's last row are never decoded or held.
    const uint32_t rows = std::min(tileH, l.height);
    const uint64_t tileBytes = uint64_t(tileW) * rows * l.pixelBytes();
    if (tileW > l.width && tileBytes > kMaxWideTileBytes)
        return RD_BAD_LAYOUT;
    auto tiles = std::make_unique<TileRowReader>(tif, l, tileW);
    if (!tiles->allocateTile(tileBytes))
        return RD_NO_MEMORY;
    reader = std::move(tiles);
    return reader->allocate(rows) ? RD_OK : RD_NO_MEMORY;
}

} // namespace

uint64_t StoredStrips::rowBytes(uint32_t i, const Layout& l) const
{
    const uint32_t firstRow = (i % perPlane) * rowsPerStrip;
    return uint64_t(std::min(rowsPerStrip, l.height - firstRow)) * l.lineSize;
}

bool findStoredStrips(TIFF* tif, const Layout& l, StoredStrips& s)
{
    uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if (TIFFIsTiled(tif) || compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB ||
        (l.bytesPerSample > 1 && TIFFIsByteSwapped(tif)))
        return false;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s.rowsPerStrip) ||
        !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &s.offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &s.byteCounts) || !s.offsets || !s.byteCounts)
        return false;
    s.rowsPerStrip = std::min(s.rowsPerStrip, l.height);
    if (s.rowsPerStrip == 0)
        return false;
    s.perPlane = l.height / s.rowsPerStrip + (l.height % s.rowsPerStrip != 0);
    s.count = TIFFNumberOfStrips(tif);
    if (uint64_t(s.perPlane) * l.planes() != s.count)
        return false;
    struct stat st;
    if (::fstat(TIFFFileno(tif), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    for (uint32_t i = 0; i < s.count; ++i) {
        const uint64_t offset = s.offsets[i], stored = s.byteCounts[i];
        if (offset == 0 || stored < s.rowBytes(i, l) || offset > fileSize || stored > fileSize - offset)
            return false;
    }
    return true;
}

BlockSpan BlockReader::span(uint32_t index) const
{
    const uint32_t first = index * rows_;
    return {first, std::min(rows_, l_.height - first)};
}

bool BlockReader::allocate(uint32_t rows)
{
    rows_ = std::max<uint32_t>(1, std::min(rows, l_.height));
    block_ = tiffAlloc(uint64_t(rows_) * l_.lineSize);
    return block_ != nullptr;
}

void BlockReader::clear(uint32_t rows)
{
    std::memset(block_.get(), 0, uint64_t(rows) * l_.lineSize);
}

int makeBlockReader(TIFF* tif, const Layout& l, const StoredStrips* stored,
                    std::unique_ptr<BlockReader>& reader)
{
    if (TIFFIsTiled(tif))
        return makeTileRowReader(tif, l, reader);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, l.height);
    const uint64_t stripBytes = uint64_t(rowsPerStrip) * l.lineSize;
    uint32_t rows;
    if (rowsPerStrip == 0 || stripBytes > kMaxStripBytes) {
        reader = std::make_unique<ScanlineReader>(tif, l);
        rows = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockBytes / l.lineSize));
    } else {
        if (stored)
            reader = std::make_unique<StoredRunReader>(tif, l, *stored);
        else
            reader = std::make_unique<StripReader>(tif, l, rowsPerStrip);
        rows = static_cast<uint32_t>(std::min<uint64_t>(
            rowsPerStrip * std::max<uint64_t>(1, kBlockBytes / stripBytes), l.height));
    }
    return reader->allocate(rows) ? RD_OK : RD_NO_MEMORY;
}
