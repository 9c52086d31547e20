#include "block_readers.h"

#include "fd_io.h"
#include "rastdump.h"

#include <algorithm>
#include <string>
#include <cstring>
#include <sys/stat.h>

namespace {

// Buffers are sized to keep the transfer's memory bounded whatever the raster's size.
// Whole strips are decoded into blocks of about this size: large enough that each write moves
// a useful amount, small enough to stay in the processor's cache between decoding and writing.
const uint64_t kBlockBytes = 1u << 20;
// A tile wider than the image is decoded whole across; beyond this many bytes for the rows
// inside the image it is refused, since a few bytes of compressed data can claim gigabytes.
const uint64_t kMaxWideTileBytes = 256u << 20;

// Strips too large to hold, read one scanline at a time.
class ScanlineReader : public BlockReader {
public:
    using BlockReader::BlockReader;

    bool load(const BlockSpan& s, uint16_t plane) override
    {
        for (uint32_t r = 0; r < s.rows; ++r) {
            if (empty(TIFFComputeStrip(tif_, s.first + r, plane))) {
                fillMissing(block() + r * l_.lineSize, l_.lineSize, plane);
                continue;
            }
            uint8_t* row = decodeTarget(r);
            clear(row, 1);
            if (TIFFReadScanline(tif_, row, s.first + r, plane) < 0)
                return false;
            widen(r, 1);
        }
        return true;
    }
};

// Whole strips decoded straight into the block: a block starts on a strip boundary and ends
// on one or at the last row.
class StripReader : public BlockReader {
public:
    StripReader(TIFF* tif, const TiffLayout& l, uint32_t rowsPerStrip)
        : BlockReader(tif, l), rowsPerStrip_(rowsPerStrip)
    {
    }

    bool load(const BlockSpan& s, uint16_t plane) override
    {
        for (uint32_t r = 0; r < s.rows; r += rowsPerStrip_) {
            const uint32_t rows = std::min(rowsPerStrip_, s.rows - r);
            const uint32_t strip = TIFFComputeStrip(tif_, s.first + r, plane);
            if (empty(strip)) {
                fillMissing(block() + r * l_.lineSize, rows * l_.lineSize, plane);
                continue;
            }
            const tmsize_t want = static_cast<tmsize_t>(rows * l_.storedLineSize);
            uint8_t* at = decodeTarget(r);
            clear(at, rows);
            if (TIFFReadEncodedStrip(tif_, strip, at, want) != want)
                return false;
            widen(r, rows);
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
    StoredRunReader(TIFF* tif, const TiffLayout& l, const StoredStrips& stored)
        : BlockReader(tif, l), s_(stored)
    {
    }

    bool load(const BlockSpan& span, uint16_t plane) override
    {
        const int fd = TIFFFileno(tif_);
        const uint32_t first = plane * s_.perPlane + span.first / s_.rowsPerStrip;
        const uint32_t strips = (span.rows + s_.rowsPerStrip - 1) / s_.rowsPerStrip;
        return s_.forEachRun(first, first + strips, l_, [&](uint64_t offset, uint64_t length, uint64_t before) {
            return preadAll(fd, block() + before, length, offset);
        });
    }

private:
    const StoredStrips& s_;
};

// A row of tiles decoded and cut into scanlines. libtiff decodes a tile from its top down to
// the size asked for, so only the tile rows inside the image are decoded and held.
class TileRowReader : public BlockReader {
public:
    TileRowReader(TIFF* tif, const TiffLayout& l, uint32_t tileWidth)
        : BlockReader(tif, l), tileW_(tileWidth)
    {
    }

    bool allocateTile(uint64_t bytes)
    {
        tile_ = allocateStreamBuffer(bytes);
        return tile_ != nullptr;
    }

    bool load(const BlockSpan& s, uint16_t plane) override
    {
        const uint64_t px = l_.pixelBytes();
        const uint64_t tileRow = l_.storedRowBytes(tileW_);
        const uint64_t want = s.rows * tileRow;
        const WidenFn widen = widener();
        for (uint32_t x = 0; x < l_.width; x += tileW_) {
            const uint64_t cols = std::min(tileW_, l_.width - x);
            const uint32_t tile = TIFFComputeTile(tif_, x, s.first, 0, plane);
            if (empty(tile)) {
                for (uint32_t r = 0; r < s.rows; ++r)
                    fillMissing(block() + r * l_.lineSize + x * px, cols * px, plane);
                continue;
            }
            std::memset(tile_.get(), 0, want);   // as for strips, see clear()
            if (TIFFReadEncodedTile(tif_, tile, tile_.get(), static_cast<tmsize_t>(want)) !=
                static_cast<tmsize_t>(want))
                return false;
            // Each row of a tile starts on a byte, packed or not.
            for (uint32_t r = 0; r < s.rows; ++r) {
                uint8_t* to = block() + r * l_.lineSize + x * px;
                if (widen)
                    widen(tile_.get() + r * tileRow, to, cols * l_.pixelSamples());
                else
                    std::memcpy(to, tile_.get() + r * tileRow, cols * px);
            }
        }
        return true;
    }

private:
    uint32_t tileW_;
    StreamBuffer tile_;
};

Outcome makeTileRowReader(TIFF* tif, const TiffLayout& l, std::unique_ptr<BlockReader>& reader)
{
    uint32_t tileW = 0, tileH = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH) ||
        tileW == 0 || tileH == 0 || TIFFTileRowSize64(tif) != l.storedRowBytes(tileW) ||
        TIFFTileSize64(tif) != l.storedRowBytes(tileW) * tileH)
        return refuse(RD_BAD_LAYOUT, "tile sizes do not describe tiles of whole pixels");
    // Rows of a tile below the image's last row are never decoded or held.
    const uint32_t rows = std::min(tileH, l.height);
    const uint64_t tileBytes = l.storedRowBytes(tileW) * rows;
    if (tileW > l.width && tileBytes > kMaxWideTileBytes)
        return refuse(RD_BAD_LAYOUT, "tiles " + std::to_string(tileW) + " pixels wide over an image " +
                                         std::to_string(l.width) + " wide would need " +
                                         std::to_string(tileBytes) + " bytes per row of tiles");
    auto tiles = std::make_unique<TileRowReader>(tif, l, tileW);
    if (!tiles->allocateTile(tileBytes) || !tiles->allocate(rows))
        return refuse(RD_NO_MEMORY, "not enough memory for a row of tiles");
    reader = std::move(tiles);
    return {};
}

} // namespace

uint64_t StoredStrips::rowBytes(uint32_t i, const TiffLayout& l) const
{
    const uint32_t firstRow = (i % perPlane) * rowsPerStrip;
    return uint64_t(std::min(rowsPerStrip, l.height - firstRow)) * l.lineSize;
}

bool findStoredStrips(TIFF* tif, const TiffLayout& l, StoredStrips& s)
{
    uint16_t compression = COMPRESSION_NONE, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    if (TIFFIsTiled(tif) || compression != COMPRESSION_NONE || fillOrder != FILLORDER_MSB2LSB || l.widens() ||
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

BlockSpan BlockReader::storedSpan(uint32_t storedIndex) const
{
    const uint32_t first = storedIndex * rows_;
    return {first, std::min(rows_, l_.height - first)};
}

uint32_t BlockReader::storedIndex(uint32_t index) const
{
    return l_.flipY && !storedOrder_ ? count() - 1 - index : index;
}

BlockSpan BlockReader::span(uint32_t index) const
{
    const BlockSpan s = storedSpan(storedIndex(index));
    if (!l_.flipY)
        return s;
    return {l_.height - s.first - s.rows, s.rows};
}

bool BlockReader::read(uint32_t index, uint16_t plane)
{
    const BlockSpan s = storedSpan(storedIndex(index));
    if (!load(s, plane))
        return false;
    turn(s.rows);
    return true;
}

void BlockReader::turn(uint32_t rows)
{
    uint8_t* b = block();
    const uint64_t line = l_.lineSize;
    if (l_.flipY)
        for (uint32_t r = 0; r < rows / 2; ++r)
            std::swap_ranges(b + r * line, b + (r + 1) * line, b + (rows - 1 - r) * line);
    if (l_.flipX) {
        const uint64_t px = l_.pixelBytes();
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* row = b + r * line;
            for (uint64_t x = 0; x < l_.width / 2; ++x)
                std::swap_ranges(row + x * px, row + (x + 1) * px, row + (l_.width - 1 - x) * px);
        }
    }
}

bool BlockReader::empty(uint32_t strile) const
{
    // What GDAL leaves out, whatever the offset; describe() refused bytes without an offset.
    int err = 0;
    return TIFFGetStrileByteCountWithErr(tif_, strile, &err) == 0;
}

void BlockReader::fillMissing(uint8_t* at, uint64_t bytes, uint16_t plane) const
{
    if (l_.missingFill.empty()) {
        std::memset(at, 0, bytes);
        return;
    }
    // Separate planes take their band's sample of the pixel.
    const uint64_t n = l_.pixelBytes();
    const uint8_t* pixel = reinterpret_cast<const uint8_t*>(l_.missingFill.data()) + (l_.separate ? plane * n : 0);
    if (std::all_of(pixel, pixel + n, [&](uint8_t b) { return b == pixel[0]; })) {
        std::memset(at, pixel[0], bytes);
        return;
    }
    // One pixel, then the filled part doubled: a handful of copies for a block.
    uint64_t done = std::min(n, bytes);
    std::memcpy(at, pixel, done);
    while (done < bytes) {
        const uint64_t more = std::min(done, bytes - done);
        std::memcpy(at + done, at, more);
        done += more;
    }
}

bool BlockReader::allocate(uint32_t rows)
{
    rows_ = std::max<uint32_t>(1, std::min(rows, l_.height));
    block_ = allocateStreamBuffer(uint64_t(rows_) * l_.lineSize);
    if (widen_)
        decoded_ = allocateStreamBuffer(uint64_t(rows_) * l_.storedLineSize);
    return block_ != nullptr && (!widen_ || decoded_ != nullptr);
}

uint8_t* BlockReader::decodeTarget(uint32_t row)
{
    return widen_ ? decoded_.get() + row * l_.storedLineSize : block_.get() + row * l_.lineSize;
}

void BlockReader::widen(uint32_t row, uint32_t rows)
{
    if (!widen_)
        return;
    const uint64_t samples = uint64_t(l_.width) * l_.pixelSamples();
    for (uint32_t r = row; r < row + rows; ++r)
        widen_(decoded_.get() + r * l_.storedLineSize, block_.get() + r * l_.lineSize, samples);
}

void BlockReader::clear(uint8_t* at, uint32_t rows)
{
    std::memset(at, 0, uint64_t(rows) * l_.storedLineSize);
}

ReadPath chooseReadPath(TIFF* tif, const TiffLayout& l, bool haveStored)
{
    if (haveStored && !l.splitsBands() && l.northUp())
        return ReadPath::CopyStored;
    if (TIFFIsTiled(tif))
        return ReadPath::TileRows;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::min(rowsPerStrip, l.height);
    if (rowsPerStrip == 0 || uint64_t(rowsPerStrip) * l.lineSize > kMaxStripBytes) {
        // Codecs decode a strip from its start only: asked for rows last first they would have
        // to restart the strip for every block and skip rows, which they cannot. Rows stored
        // south to north then come as stored, each block for its place in the output. libtiff
        // positions within uncompressed rows, which keep the output's order (and so a pipe).
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        return compression != COMPRESSION_NONE && l.flipY ? ReadPath::ScanlinesAsStored : ReadPath::Scanlines;
    }
    return haveStored ? ReadPath::StoredRuns : ReadPath::Strips;
}

Outcome makeBlockReader(TIFF* tif, const TiffLayout& l, ReadPath path, const StoredStrips& stored,
                        std::unique_ptr<BlockReader>& reader)
{
    if (l.widens() && !widenerFor(l.bitsPerSample, l.floating))
        return refuse(RD_BAD_LAYOUT, "samples of " + std::to_string(l.bitsPerSample) + " bits cannot be widened");
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, l.height));
    // Whole strips up to a block's worth, or a block's worth of scanlines.
    const uint64_t stripBytes = uint64_t(rowsPerStrip) * l.lineSize;
    uint32_t rows = static_cast<uint32_t>(
        std::min<uint64_t>(rowsPerStrip * std::max<uint64_t>(1, kBlockBytes / stripBytes), l.height));
    switch (path) {
    case ReadPath::TileRows: return makeTileRowReader(tif, l, reader);
    case ReadPath::Scanlines:
    case ReadPath::ScanlinesAsStored:
        reader = std::make_unique<ScanlineReader>(tif, l, path == ReadPath::ScanlinesAsStored);
        rows = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockBytes / l.lineSize));
        break;
    case ReadPath::StoredRuns: reader = std::make_unique<StoredRunReader>(tif, l, stored); break;
    case ReadPath::Strips: reader = std::make_unique<StripReader>(tif, l, rowsPerStrip); break;
    case ReadPath::CopyStored: return refuse(RD_BAD_LAYOUT, "stored strips copied need no reader");
    }
    if (!reader->allocate(rows))
        return refuse(RD_NO_MEMORY, "not enough memory for a block of rows");
    return {};
}
