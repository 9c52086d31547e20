#include "transfer.h"

#include "band_split.h"
#include "console.h"
#include "fd_io.h"
#include "pair_checksum.h"
#include "rastdump.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <new>
#include <unistd.h>

namespace {

// Band-sequential output is gathered into batches of about this size, so that each band's
// share goes out in one positioned write of several megabytes.
const uint64_t kBatchBytes = 8u << 20;
// The plain copy that takes over where the kernel copies no ranges moves this much at a time.
const uint64_t kCopyChunk = 1u << 20;

Outcome unreadable(const BlockSpan& s, const TiffLayout& l, uint16_t plane)
{
    const std::string rows = s.rows == 1 ? "row " + std::to_string(s.first)
                                         : "rows " + std::to_string(s.first) + " to " + std::to_string(s.first + s.rows - 1);
    return refuse(RD_READ_FAILED, rows + (l.separate ? " of band " + std::to_string(plane + 1) : "") +
                                      " cannot be read or decoded");
}

Outcome outOfMemory()
{
    return refuse(RD_NO_MEMORY, "not enough memory for the transfer's buffers");
}

// `bytes` more of the raster are out.
void wrote(Progress* progress, uint64_t bytes)
{
    if (progress)
        progress->add(bytes);
}

// Decoded rows in the raster's order: band after band for separate planes. Blocks that come
// last first are written at their places; those that come in order also go through `sum`.
Outcome writeAsStored(BlockReader& blocks, const TiffLayout& l, int fd, const std::string& output, PairChecksum* sum,
                      Progress* progress)
{
    const uint64_t planeBytes = uint64_t(l.height) * l.lineSize;
    for (uint16_t plane = 0; plane < l.planes(); ++plane) {
        for (uint32_t i = 0; i < blocks.count(); ++i) {
            const BlockSpan s = blocks.span(i);
            if (!blocks.read(i, plane))
                return unreadable(s, l, plane);
            const uint64_t bytes = s.rows * l.lineSize, at = plane * planeBytes + s.first * l.lineSize;
            errno = 0;
            if (!(blocks.inOutputOrder() ? writeAll(fd, blocks.data(), bytes) : pwriteAll(fd, blocks.data(), bytes, at)))
                return unwritable(output);
            if (sum && blocks.inOutputOrder())
                sum->add(blocks.data(), bytes);
            wrote(progress, bytes);
        }
    }
    return {};
}

// Pixel-interleaved rows to band-sequential planes. Each band's rows are written at their
// place in the file in batches of whole blocks, so memory stays bounded for any raster size.
// A pipe has no places: the blocks are read once per band, and each pass writes its band's
// rows in order (also through `sum`), the raster's bytes from start to end.
Outcome writeBandSequential(BlockReader& blocks, const TiffLayout& l, int fd, const std::string& output,
                            PairChecksum* sum, Progress* progress)
{
    const uint64_t bandRow = uint64_t(l.width) * l.bytesPerSample;
    const uint64_t plane = bandRow * l.height;
    const uint64_t blockBytes = uint64_t(blocks.maxRows()) * l.lineSize;
    const uint32_t batchRows = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t(blocks.maxRows()) * std::max<uint64_t>(1, kBatchBytes / blockBytes), l.height));
    const uint64_t chunk = bandRow * batchRows;   // one band's share of a batch
    StreamBuffer batch = allocateStreamBuffer(chunk * l.samples);
    std::unique_ptr<uint8_t*[]> dst(new (std::nothrow) uint8_t*[l.samples]);
    if (!batch || !dst)
        return outOfMemory();
    const BandSplitFn split = bandSplitFor(l.bytesPerSample, l.samples);
    const BandPickFn pick = bandPickFor(l.bytesPerSample);
    const bool inPlaces = seekable(fd);

    // The batch holds rows [lo, hi) of the output, row r at slot r - base of each band's share.
    uint32_t base = 0, lo = 0, hi = 0;
    auto flush = [&](uint16_t pass) {
        errno = 0;
        for (uint16_t b = 0; b < l.samples; ++b) {
            const uint8_t* rows = batch.get() + b * chunk + (lo - base) * bandRow;
            const uint64_t bytes = (hi - lo) * bandRow;
            if (inPlaces ? !pwriteAll(fd, rows, bytes, b * plane + lo * bandRow)
                         : b == pass && !writeAll(fd, rows, bytes))
                return false;
            if (!inPlaces && b == pass && sum)
                sum->add(rows, bytes);
            if (inPlaces || b == pass)
                wrote(progress, bytes);
        }
        lo = hi = 0;
        return true;
    };
    for (uint16_t pass = 0; pass < (inPlaces ? 1 : l.samples); ++pass) {
        for (uint32_t i = 0; i < blocks.count(); ++i) {
            const BlockSpan s = blocks.span(i);
            const uint32_t end = s.first + s.rows;
            if (lo < hi && (s.first < base || end > base + batchRows) && !flush(pass))
                return unwritable(output);
            if (!blocks.read(i, 0))
                return unreadable(s, l, 0);
            if (lo == hi) {
                // A new batch begins with this block, or ends with it when blocks come last first.
                base = blocks.inOutputOrder() ? s.first : end - std::min(end, batchRows);
                lo = hi = s.first;
            }
            lo = std::min(lo, s.first);
            hi = std::max(hi, end);
            for (uint32_t r = 0; r < s.rows; ++r) {
                for (uint16_t b = 0; b < l.samples; ++b)
                    dst[b] = batch.get() + b * chunk + (s.first - base + r) * bandRow;
                if (inPlaces)
                    split(blocks.data() + r * l.lineSize, dst.get(), l.width, l.samples);
                else
                    pick(blocks.data() + r * l.lineSize, dst[pass], l.width, l.samples, pass);
            }
        }
        if (!flush(pass))
            return unwritable(output);
    }
    return {};
}

// Copies byte ranges of one file to the end of another, inside the kernel where it can, or
// through a buffer, which also adds them to `sum` while they are at hand (read back later, they
// would cost a second pass through memory).
class RangeCopier {
public:
    RangeCopier(int in, int out, PairChecksum* sum, Progress* progress)
        : in_(in), out_(out), sum_(sum), progress_(progress), inKernel_(!sum)
    {
    }

    int copy(uint64_t offset, uint64_t length)
    {
        while (length > 0 && inKernel_) {
            loff_t from = static_cast<loff_t>(offset);
            // Pieces small enough for the progress to move in steps.
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, 64u << 20));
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
            wrote(progress_, static_cast<uint64_t>(n));
        }
        if (length > 0 && !buffer_) {
            buffer_ = allocateStreamBuffer(kCopyChunk);
            if (!buffer_)
                return RD_NO_MEMORY;
        }
        while (length > 0) {
            const uint64_t chunk = std::min<uint64_t>(length, kCopyChunk);
            if (!preadAll(in_, buffer_.get(), chunk, offset))
                return RD_READ_FAILED;
            if (!writeAll(out_, buffer_.get(), chunk))
                return RD_WRITE_FAILED;
            if (sum_)
                sum_->add(buffer_.get(), chunk);
            wrote(progress_, chunk);
            offset += chunk;
            length -= chunk;
        }
        return RD_OK;
    }

private:
    int in_, out_;
    PairChecksum* sum_;
    Progress* progress_;
    bool inKernel_;
    StreamBuffer buffer_;
};

// The strips' rows straight from the file, in strip order (band after band for separate
// planes); strips that lie back to back in the file go out in one copy.
Outcome copyStoredStrips(TIFF* tif, const TiffLayout& l, const StoredStrips& s, int fd, const std::string& output,
                         PairChecksum* sum, Progress* progress)
{
    RangeCopier copier(TIFFFileno(tif), fd, sum, progress);
    auto copy = [&](uint64_t offset, uint64_t length) {
        errno = 0;
        switch (copier.copy(offset, length)) {
        case RD_OK: return Outcome{};
        case RD_READ_FAILED: return refuse(RD_READ_FAILED, "the stored strips cannot be read");
        case RD_NO_MEMORY: return outOfMemory();
        default: return unwritable(output);
        }
    };
    Outcome failed;
    s.forEachRun(0, s.count, l, [&](uint64_t offset, uint64_t length, uint64_t) {
        failed = copy(offset, length);
        return !failed.failed();
    });
    return failed;
}

} // namespace

Outcome Transfer::prepare(TIFF* tif, const TiffLayout& l, CopyControl* control)
{
    tif_ = tif;
    layout_ = l;
    const bool haveStored = (!control || control->allowStored) && findStoredStrips(tif, layout_, stored_);
    const ReadPath path = chooseReadPath(tif, layout_, haveStored);
    if (control)
        control->used = path == ReadPath::CopyStored || path == ReadPath::StoredRuns ? CopyPath::Stored
                                                                                       : CopyPath::Decoded;
    if (path == ReadPath::CopyStored) {
        way_ = Way::StoredCopy;
        return {};
    }
    // Band-sequential output from pixel-interleaved storage needs the split; otherwise rows go
    // out as they come.
    way_ = l.splitsBands() ? Way::BandSequential : Way::AsStored;
    return makeBlockReader(tif, layout_, path, stored_, reader_);
}

Outcome Transfer::run(int fd, const std::string& output, PairChecksum* sum, Progress* progress)
{
    // Where the file goes out from its start to its end, its bytes go through the checksum.
    summed_ = sum && (way_ == Way::StoredCopy || (way_ == Way::AsStored && reader_->inOutputOrder()) ||
                      (way_ == Way::BandSequential && !seekable(fd)));
    // Blocks that come last first go to their places in the file, which a pipe has not; turning
    // them around in memory would hold the whole strip.
    if (reader_ && !reader_->inOutputOrder() && !seekable(fd))
        return refuse(RD_WRITE_FAILED,
                      "rows stored south to north in compressed strips of over " +
                          std::to_string(kMaxStripBytes >> 20) + " MiB can be written only to a regular file",
                      output);
    switch (way_) {
    case Way::StoredCopy:
        return copyStoredStrips(tif_, layout_, stored_, fd, output, summed_ ? sum : nullptr, progress);
    case Way::AsStored: return writeAsStored(*reader_, layout_, fd, output, summed_ ? sum : nullptr, progress);
    case Way::BandSequential:
        return writeBandSequential(*reader_, layout_, fd, output, summed_ ? sum : nullptr, progress);
    }
    return {};
}
