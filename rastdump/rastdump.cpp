#include "rastdump.h"

#include "huge_pages.h"
#include "metadata.h"
#include "pending_file.h"
#include "signal_cleanup.h"
#include "utils_common.h"

#include <geo_normalize.h>
#include <geotiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TiffCloser {
    void operator()(TIFF* t) const { XTIFFClose(t); }
};
struct GtifFreer {
    void operator()(GTIF* g) const { GTIFFree(g); }
};
struct TiffFreer {
    void operator()(uint8_t* p) const { _TIFFfree(p); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;
using GtifPtr = std::unique_ptr<GTIF, GtifFreer>;
using TiffBuf = std::unique_ptr<uint8_t, TiffFreer>;

TiffBuf tiffAlloc(uint64_t n)
{
    if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()))
        return TiffBuf();
    TiffBuf buf(static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(n))));
    if (buf)
        adviseHugePages(buf.get(), static_cast<size_t>(n));
    return buf;
}

// Repeats `op` (a read or write of at most 1 GiB at a position) until all `n` bytes have
// moved; false on an error or at the end of the file.
template <typename Byte, typename Op>
bool transferAll(Byte* p, uint64_t n, uint64_t offset, Op op)
{
    while (n > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, 1u << 30));
        ssize_t done = op(p, chunk, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= static_cast<uint64_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* p, uint64_t n)
{
    return transferAll(p, n, 0, [fd](const uint8_t* b, size_t c, off_t) { return ::write(fd, b, c); });
}

bool pwriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t offset)
{
    return transferAll(p, n, offset, [fd](const uint8_t* b, size_t c, off_t o) { return ::pwrite(fd, b, c, o); });
}

bool preadAll(int fd, uint8_t* p, uint64_t n, uint64_t offset)
{
    return transferAll(p, n, offset, [fd](uint8_t* b, size_t c, off_t o) { return ::pread(fd, b, c, o); });
}

// The sample layout of the TIFF's first directory, as far as the transfer needs it.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    unsigned bytesPerSample = 0;
    uint64_t lineSize = 0;   // one decoded scanline; with separate planes, of one band

    bool separate() const { return planar == PLANARCONFIG_SEPARATE; }
    uint16_t planes() const { return separate() ? samples : 1; }
    uint64_t pixelBytes() const { return separate() ? bytesPerSample : uint64_t(bytesPerSample) * samples; }
};

// Buffers are sized to keep the transfer's memory bounded whatever the raster's size.
// Whole strips are decoded into blocks of about this size: large enough that each write moves
// a useful amount, small enough to stay in the processor's cache between decoding and writing.
const uint64_t kBlockBytes = 1u << 20;
// A strip larger than this is decoded a scanline at a time rather than held whole.
const uint64_t kMaxStripBytes = 16u << 20;
// A tile wider than the image is decoded whole across; beyond this many bytes for the rows
// inside the image it is refused, since a few bytes of compressed data can claim gigabytes.
const uint64_t kMaxWideTileBytes = 256u << 20;
// Band-sequential output is gathered into batches of about this size, so that each band's
// share goes out in one positioned write of several megabytes.
const uint64_t kBatchBytes = 8u << 20;

// The strips of an image whose stored bytes are the output as they stand.
struct StoredStrips {
    const uint64_t* offsets = nullptr;
    const uint64_t* byteCounts = nullptr;
    uint32_t count = 0;
    uint32_t perPlane = 0;
    uint32_t rowsPerStrip = 0;

    /// Bytes of output in strip i: its rows, however many more bytes it stores.
    uint64_t rowBytes(uint32_t i, const Layout& l) const
    {
        const uint32_t firstRow = (i % perPlane) * rowsPerStrip;
        return uint64_t(std::min(rowsPerStrip, l.height - firstRow)) * l.lineSize;
    }
};

// True when libtiff would hand out every strip's leading bytes unchanged: no compression, no
// bit reversal, samples in the machine's byte order, and every strip whole inside the file.
// Anything doubtful is left to the decoding path, which reports damage the way it always has.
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

// Decoded rows of one plane, a block at a time, whatever the TIFF's organisation: whole strips
// decoded straight into the block (or, when their stored bytes are the rows, read with one
// read per run of strips that lie back to back), a row of tiles cut into scanlines, or, for
// strips too large to hold, scanlines read one by one. Blocks start at multiples of rows()
// within a plane and must be asked for in increasing order.
class RowBlocks {
public:
    RowBlocks(TIFF* tif, const Layout& l, const StoredStrips* stored)
        : tif_(tif), l_(l), tiled_(TIFFIsTiled(tif) != 0), stored_(stored)
    {
    }

    int init()
    {
        if (tiled_) {
            if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileW_) ||
                !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileH_) || tileW_ == 0 || tileH_ == 0)
                return RD_BAD_LAYOUT;
            if (TIFFTileRowSize64(tif_) != uint64_t(tileW_) * l_.pixelBytes())
                return RD_BAD_LAYOUT;
            if (TIFFTileSize64(tif_) != uint64_t(tileW_) * tileH_ * l_.pixelBytes())
                return RD_BAD_LAYOUT;
            // Rows of a tile below the image's last row are never decoded or held.
            rows_ = std::min(tileH_, l_.height);
            const uint64_t tileBytes = uint64_t(tileW_) * rows_ * l_.pixelBytes();
            if (tileW_ > l_.width && tileBytes > kMaxWideTileBytes)
                return RD_BAD_LAYOUT;
            tile_ = tiffAlloc(tileBytes);
            if (!tile_)
                return RD_NO_MEMORY;
        } else {
            uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            rowsPerStrip = std::min(rowsPerStrip, l_.height);
            const uint64_t stripBytes = uint64_t(rowsPerStrip) * l_.lineSize;
            if (rowsPerStrip == 0 || stripBytes > kMaxStripBytes) {
                scanlines_ = true;
                rows_ = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockBytes / l_.lineSize));
            } else {
                rowsPerStrip_ = rowsPerStrip;
                rows_ = static_cast<uint32_t>(
                    std::min<uint64_t>(rowsPerStrip * std::max<uint64_t>(1, kBlockBytes / stripBytes), l_.height));
            }
        }
        rows_ = std::min(rows_, l_.height);
        block_ = tiffAlloc(uint64_t(rows_) * l_.lineSize);
        return block_ ? RD_OK : RD_NO_MEMORY;
    }

    /// Rows in every block but the last of a plane.
    uint32_t rows() const { return rows_; }
    const uint8_t* data() const { return block_.get(); }

    /// Decodes the block of plane `sample` that starts at row `first`.
    bool load(uint32_t first, uint16_t sample)
    {
        const uint32_t n = std::min(rows_, l_.height - first);
        uint8_t* dst = block_.get();
        if (tiled_)
            return loadTiles(first, n, sample);
        if (scanlines_) {
            clear(n);
            for (uint32_t r = 0; r < n; ++r)
                if (TIFFReadScanline(tif_, dst + r * l_.lineSize, first + r, sample) < 0)
                    return false;
            return true;
        }
        if (stored_)
            return loadStored(first, n, sample);
        clear(n);
        // A block holds whole strips: it starts on a strip boundary and ends on one or at
        // the last row.
        for (uint32_t r = 0; r < n; r += rowsPerStrip_) {
            const uint32_t rows = std::min(rowsPerStrip_, n - r);
            const tmsize_t want = static_cast<tmsize_t>(rows * l_.lineSize);
            if (TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, first + r, sample),
                                     dst + r * l_.lineSize, want) != want)
                return false;
        }
        return true;
    }

private:
    // libtiff can report success for rows it decoded only in part (a JPEG strip narrower
    // than the image); the rest must not be whatever the buffer held before.
    void clear(uint32_t rows) { std::memset(block_.get(), 0, uint64_t(rows) * l_.lineSize); }

    // Strips per block are few hundred at most, each a handful of rows: one read per run of
    // strips saves the seek and read libtiff makes for every strip.
    bool loadStored(uint32_t first, uint32_t rows, uint16_t sample)
    {
        const StoredStrips& s = *stored_;
        const int fd = TIFFFileno(tif_);
        uint8_t* runDst = block_.get();
        uint64_t runStart = 0, runLength = 0;
        for (uint32_t r = 0; r < rows; r += rowsPerStrip_) {
            const uint32_t i = sample * s.perPlane + (first + r) / rowsPerStrip_;
            const uint64_t bytes = s.rowBytes(i, l_);
            if (runLength > 0 && s.offsets[i] == runStart + runLength) {
                runLength += bytes;
                continue;
            }
            if (runLength > 0 && !preadAll(fd, runDst, runLength, runStart))
                return false;
            runDst = block_.get() + uint64_t(r) * l_.lineSize;
            runStart = s.offsets[i];
            runLength = bytes;
        }
        return preadAll(fd, runDst, runLength, runStart);
    }

    bool loadTiles(uint32_t first, uint32_t rows, uint16_t sample)
    {
        const uint64_t px = l_.pixelBytes();
        const uint64_t tileRow = uint64_t(tileW_) * px;
        // libtiff decodes a tile from its top down to the size asked for: only the rows needed.
        const uint64_t want = rows * tileRow;
        for (uint32_t x = 0; x < l_.width; x += tileW_) {
            uint32_t index = TIFFComputeTile(tif_, x, first, 0, sample);
            std::memset(tile_.get(), 0, want);   // as for strips, see clear()
            if (TIFFReadEncodedTile(tif_, index, tile_.get(), static_cast<tmsize_t>(want)) !=
                static_cast<tmsize_t>(want))
                return false;
            const uint64_t cols = std::min(tileW_, l_.width - x);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(block_.get() + r * l_.lineSize + x * px, tile_.get() + r * tileRow, cols * px);
        }
        return true;
    }

    TIFF* tif_;
    const Layout& l_;
    bool tiled_;
    const StoredStrips* stored_;
    bool scanlines_ = false;
    uint32_t rowsPerStrip_ = 0;
    uint32_t tileW_ = 0, tileH_ = 0;
    uint32_t rows_ = 0;
    TiffBuf tile_, block_;
};

// Decoded rows in the order the TIFF stores them: band after band for separate planes.
int copyAsStored(RowBlocks& blocks, const Layout& l, int fd)
{
    for (uint16_t s = 0; s < l.planes(); ++s) {
        for (uint32_t first = 0; first < l.height; first += blocks.rows()) {
            const uint32_t n = std::min(blocks.rows(), l.height - first);
            if (!blocks.load(first, s))
                return RD_READ_FAILED;
            if (!writeAll(fd, blocks.data(), n * l.lineSize))
                return RD_WRITE_FAILED;
        }
    }
    return RD_OK;
}

// Copies byte ranges of one file to the end of another, inside the kernel where it can.
class RangeCopier {
public:
    RangeCopier(int in, int out) : in_(in), out_(out) {}

    int copy(uint64_t offset, uint64_t length)
    {
        while (length > 0 && inKernel_) {
            loff_t from = static_cast<loff_t>(offset);
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
            ssize_t n = ::copy_file_range(in_, &from, out_, nullptr, chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Other file systems, devices, pipes and older kernels refuse; real read and
                // write failures are told apart by the plain copy that takes over.
                inKernel_ = false;
                break;
            }
            offset += static_cast<uint64_t>(n);
            length -= static_cast<uint64_t>(n);
        }
        if (length > 0 && !buffer_) {
            buffer_ = tiffAlloc(kBlockBytes);
            if (!buffer_)
                return RD_NO_MEMORY;
        }
        while (length > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, kBlockBytes));
            ssize_t n = ::pread(in_, buffer_.get(), chunk, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return RD_READ_FAILED;
            if (!writeAll(out_, buffer_.get(), static_cast<uint64_t>(n)))
                return RD_WRITE_FAILED;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<uint64_t>(n);
        }
        return RD_OK;
    }

private:
    int in_, out_;
    bool inKernel_ = true;
    TiffBuf buffer_;
};

// The strips' rows straight from the file, in strip order (band after band for separate
// planes); strips that lie back to back in the file go out in one copy.
int copyStoredStrips(TIFF* tif, const Layout& l, const StoredStrips& s, int fd)
{
    RangeCopier copier(TIFFFileno(tif), fd);
    uint64_t runStart = 0, runLength = 0;
    for (uint32_t i = 0; i < s.count; ++i) {
        const uint64_t bytes = s.rowBytes(i, l);
        if (runLength > 0 && s.offsets[i] == runStart + runLength) {
            runLength += bytes;
            continue;
        }
        if (runLength > 0)
            if (int rc = copier.copy(runStart, runLength))
                return rc;
        runStart = s.offsets[i];
        runLength = bytes;
    }
    return copier.copy(runStart, runLength);
}

// Splits pixel-interleaved rows of N samples of type T into N band rows. The band count is
// known to the compiler, so each pixel is one pass of fixed-size moves the loop can vectorise.
template <typename T, unsigned N>
void scatterRow(const uint8_t* src, uint8_t* const* dst, uint32_t width)
{
    uint8_t* d[N];
    for (unsigned b = 0; b < N; ++b)
        d[b] = dst[b];
    for (uint32_t x = 0; x < width; ++x, src += N * sizeof(T))
        for (unsigned b = 0; b < N; ++b)
            std::memcpy(d[b] + x * sizeof(T), src + b * sizeof(T), sizeof(T));
}

// Any other band count: one band at a time, still in moves of a fixed size.
template <typename T>
void scatterRowAnyBands(const uint8_t* src, uint8_t* const* dst, uint32_t width, uint16_t samples)
{
    for (uint16_t b = 0; b < samples; ++b) {
        const uint8_t* s = src + b * sizeof(T);
        uint8_t* d = dst[b];
        for (uint32_t x = 0; x < width; ++x, s += sizeof(T) * samples)
            std::memcpy(d + x * sizeof(T), s, sizeof(T));
    }
}

using ScatterFn = void (*)(const uint8_t*, uint8_t* const*, uint32_t, uint16_t);

template <typename T>
ScatterFn scatterFor(uint16_t samples)
{
    switch (samples) {
    case 2: return [](const uint8_t* s, uint8_t* const* d, uint32_t w, uint16_t) { scatterRow<T, 2>(s, d, w); };
    case 3: return [](const uint8_t* s, uint8_t* const* d, uint32_t w, uint16_t) { scatterRow<T, 3>(s, d, w); };
    case 4: return [](const uint8_t* s, uint8_t* const* d, uint32_t w, uint16_t) { scatterRow<T, 4>(s, d, w); };
    default: return &scatterRowAnyBands<T>;
    }
}

ScatterFn scatterFor(unsigned bytesPerSample, uint16_t samples)
{
    switch (bytesPerSample) {
    case 1: return scatterFor<uint8_t>(samples);
    case 2: return scatterFor<uint16_t>(samples);
    case 4: return scatterFor<uint32_t>(samples);
    default: return scatterFor<uint64_t>(samples);
    }
}

// Pixel-interleaved rows to band-sequential planes. Each band's rows are written at their
// place in the file in batches, so memory stays bounded for any raster size.
int copyToBandSequential(RowBlocks& blocks, const Layout& l, int fd)
{
    const uint64_t bandRow = uint64_t(l.width) * l.bytesPerSample;
    const uint64_t plane = bandRow * l.height;
    const uint64_t blockBytes = uint64_t(blocks.rows()) * l.lineSize;
    // Whole blocks per batch, at least one.
    const uint32_t batchRows = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t(blocks.rows()) * std::max<uint64_t>(1, kBatchBytes / blockBytes), l.height));
    const uint64_t chunk = bandRow * batchRows;   // one band's share of a batch
    TiffBuf batch = tiffAlloc(chunk * l.samples);
    std::unique_ptr<uint8_t*[]> dst(new (std::nothrow) uint8_t*[l.samples]);
    if (!batch || !dst)
        return RD_NO_MEMORY;
    const ScatterFn scatter = scatterFor(l.bytesPerSample, l.samples);

    for (uint32_t first = 0; first < l.height; first += batchRows) {
        const uint32_t n = std::min(batchRows, l.height - first);
        for (uint32_t b0 = 0; b0 < n; b0 += blocks.rows()) {
            if (!blocks.load(first + b0, 0))
                return RD_READ_FAILED;
            const uint32_t rows = std::min(blocks.rows(), n - b0);
            for (uint32_t r = 0; r < rows; ++r) {
                for (uint16_t b = 0; b < l.samples; ++b)
                    dst[b] = batch.get() + b * chunk + (b0 + r) * bandRow;
                scatter(blocks.data() + r * l.lineSize, dst.get(), l.width, l.samples);
            }
        }
        for (uint16_t b = 0; b < l.samples; ++b)
            if (!pwriteAll(fd, batch.get() + b * chunk, n * bandRow, b * plane + first * bandRow))
                return RD_WRITE_FAILED;
    }
    return RD_OK;
}

// The grid is named after the file alone; '/' separates directories here as well as '\'.
std::string gridNameOf(const std::string& filename)
{
    size_t slash = filename.rfind('/');
    std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return SU::RemoveFileExt(SU::ExtractFileName(base));
}

bool isNorthUtm(int pcs) { return pcs >= 32601 && pcs <= 32660; }
bool isSouthUtm(int pcs) { return pcs >= 32701 && pcs <= 32760; }

} // namespace

int rastdump(std::string filename, std::string binname, bool toBSQ, CopyControl* control)
{
    Metadata meta;
    meta.gridName = gridNameOf(filename);

    // Read, not mapped: a mapped file counts in the process's memory page by page as it is
    // decoded, and reading strips straight into the block costs no more than copying them
    // out of the mapping.
    TiffPtr tif(XTIFFOpen(filename.c_str(), "rm"));
    if (!tif)
        return RD_OPEN_FAILED;

    // TIFF 6.0 defaults stand in for absent tags; width and length have none.
    uint16_t nsamples = 1;
    uint16_t planarconfig = PLANARCONFIG_CONTIG;
    uint32_t imageheight = 0;
    uint32_t imagewidth = 0;
    int16_t sampleformat = SAMPLEFORMAT_UINT;
    int16_t bitspersample = 1;
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &nsamples);
    TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planarconfig);
    bool haveHeight = TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &imageheight);
    bool haveWidth = TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &imagewidth);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleformat);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bitspersample);

    if (sampleformat == SAMPLEFORMAT_INT) {
        switch (bitspersample) {
        case 8: meta.dataType = 20; break;   // DFNT_INT8
        case 16: meta.dataType = 22; break;  // DFNT_INT16
        case 32: meta.dataType = 24; break;  // DFNT_INT32
        case 64: meta.dataType = 26; break;  // DFNT_INT64
        default: return RD_BAD_SIGNED_DEPTH;
        }
    } else if (sampleformat == SAMPLEFORMAT_IEEEFP) {
        switch (bitspersample) {
        case 32: meta.dataType = 5; break;   // DFNT_FLOAT32
        case 64: meta.dataType = 6; break;   // DFNT_FLOAT64
        default: return RD_BAD_FLOAT_DEPTH;
        }
    } else {
        switch (bitspersample) {
        case 8: meta.dataType = 21; break;   // DFNT_UINT8
        case 16: meta.dataType = 23; break;  // DFNT_UINT16
        case 32: meta.dataType = 25; break;  // DFNT_UINT32
        case 64: meta.dataType = 27; break;  // DFNT_UINT64
        // Packed depths have no HDF number type; nothing downstream could read them.
        default: return RD_BAD_UNSIGNED_DEPTH;
        }
    }
    if (planarconfig != PLANARCONFIG_CONTIG && planarconfig != PLANARCONFIG_SEPARATE)
        return RD_BAD_LAYOUT;
    const uint32_t intMax = static_cast<uint32_t>(std::numeric_limits<int>::max());
    if (!haveWidth || !haveHeight || imagewidth == 0 || imageheight == 0 || imagewidth > intMax ||
        imageheight > intMax)
        return RD_BAD_SIZE;

    GTIFDefn gdef;
    double x[2], y[2];
    {
        GtifPtr gtif(GTIFNew(tif.get()));
        if (!gtif || !GTIFGetDefn(gtif.get(), &gdef))
            return RD_NO_DEFINITION;
        if (gdef.GCS != 4326)
            return RD_NOT_WGS84;
        x[0] = 0;
        y[0] = 0;
        x[1] = static_cast<double>(imagewidth - 1);
        y[1] = static_cast<double>(imageheight - 1);
        if (!GTIFImageToPCS(gtif.get(), &x[0], &y[0]) || !GTIFImageToPCS(gtif.get(), &x[1], &y[1]))
            return RD_TRANSFORM_FAILED;
    }
    // A transform that yields no finite position has failed as surely as one that says so.
    for (double v : {x[0], x[1], y[0], y[1]})
        if (!std::isfinite(v))
            return RD_TRANSFORM_FAILED;

    meta.width = static_cast<int>(imagewidth);
    meta.height = static_cast<int>(imageheight);
    meta.band = nsamples;
    meta.dimOrder = toBSQ ? 0 : (planarconfig == PLANARCONFIG_CONTIG ? 2 : 0);

    if (x[0] > x[1])
        Exchange(x[0], x[1]);
    if (y[1] > y[0])
        Exchange(y[0], y[1]);
    meta.bbox.values.left = x[0];
    meta.bbox.values.right = x[1];
    meta.bbox.values.up = y[0];
    meta.bbox.values.bottom = y[1];

    if (isNorthUtm(gdef.PCS)) {
        meta.projCode = 1;   // GCTP_UTM
        meta.zoneCode = gdef.Zone;
    } else if (isSouthUtm(gdef.PCS)) {
        meta.projCode = 1;   // GCTP_UTM; a negative zone is the southern hemisphere
        meta.zoneCode = -(gdef.PCS - 32700);
    } else if (gdef.Model == ModelTypeProjected) {
        // Projected metres must not pass for a geographic grid.
        return RD_BAD_PROJECTION;
    }
    // The coordinate system was just checked to be WGS 84 (GCTP spheroid 12).
    meta.sphereCode = 12;

    // Deliver JPEG-compressed YCbCr as RGB, as every reader of such files shows it.
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    Layout layout;
    layout.width = imagewidth;
    layout.height = imageheight;
    layout.samples = nsamples;
    layout.planar = planarconfig;
    layout.bytesPerSample = static_cast<unsigned>(bitspersample) / 8;
    layout.lineSize = TIFFScanlineSize64(tif.get());
    // Anything but dense rows (subsampled chroma, say) would not match the sidecar.
    if (layout.lineSize != uint64_t(imagewidth) * layout.pixelBytes())
        return RD_BAD_LAYOUT;

    // Strips whose stored bytes are the rows are copied without decoding: straight into the
    // output in storage order, read without libtiff for the split into bands. Everything else
    // goes through libtiff's decoding.
    const bool asStored = layout.separate() || !toBSQ || nsamples < 2;
    StoredStrips stored;
    const bool haveStored = (!control || control->allowStored) && findStoredStrips(tif.get(), layout, stored);
    RowBlocks blocks(tif.get(), layout, haveStored ? &stored : nullptr);
    if (!(asStored && haveStored))
        if (int rc = blocks.init())
            return rc;
    if (control)
        control->used = haveStored ? CopyPath::Stored : CopyPath::Decoded;

    // Both outputs are written under temporary names and moved into place only when
    // complete, the raw file first, so a sidecar in place always means a complete raw file.
    PendingFile raw(binname);
    PendingFile sidecar(binname + ".met");
    if (!raw.create() || !sidecar.create(".met") || !sidecar.close())
        return RD_WRITE_FAILED;
    if (!meta.write(sidecar.tempName()))
        return RD_WRITE_FAILED;

    int rc;
    if (asStored && haveStored)
        rc = copyStoredStrips(tif.get(), layout, stored, raw.fd());
    else if (asStored)
        rc = copyAsStored(blocks, layout, raw.fd());
    else
        rc = copyToBandSequential(blocks, layout, raw.fd());
    if (rc != RD_OK)
        return rc;

    // A signal between the two renames would leave an earlier sidecar beside the new raw file.
    signal_cleanup::Deferred together;
    if (!raw.commit())
        return RD_WRITE_FAILED;
    if (!sidecar.commit()) {
        // The new raw file is in place; an older sidecar must not describe it.
        ::unlink(sidecar.target().c_str());
        return RD_WRITE_FAILED;
    }
    return RD_OK;
}
