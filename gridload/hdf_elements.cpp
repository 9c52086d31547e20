/*
 * Checks that the byte runs holding a grid's field sit properly inside an HDF4 file, returning an
 * empty string when they do and otherwise a message naming the first problem found. The runs are
 * first bounded by the file size, sorted and checked against each other. Then the table of
 * contents is walked as a chain of descriptor blocks from byte 4. Each descriptor must stay inside
 * the file and must either miss every run or match one run exactly. Finally, every run must have
 * been matched by exactly one descriptor.
 */
#include "hdf_elements.h"

#include "fd_io.h"
#include "grid_limits.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// The file's first four bytes must equal these, compared at offset 0.
const unsigned char HDF4_MAGIC[4] = {0x0E, 0x03, 0x13, 0x01};
// The first descriptor block follows the four magic bytes.
const std::int64_t FIRST_BLOCK = 4;
const std::int64_t BLOCK_HEADER = 6;   // int16 count, int32 offset of the next block
const std::int64_t DESCRIPTOR = 12;    // uint16 tag, uint16 ref, int32 offset, int32 length
const unsigned NULL_TAG = 1;           // an unused descriptor

// HDF4 stores its numbers big-endian.
std::uint32_t bigEndian(const unsigned char* p, int bytes)
{
    // Bytes are taken most significant first: 0x01 0x02 read as two bytes gives 258.
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

std::int32_t signed32(const unsigned char* p)
{
    return static_cast<std::int32_t>(bigEndian(p, 4));
}

bool overlaps(std::int64_t at, std::int64_t bytes, std::int64_t runAt, std::int64_t runBytes)
{
    // Ranges are half-open, so [0,4) and [4,8) do not overlap.
    return at < runAt + runBytes && runAt < at + bytes;
}

std::string place(std::int64_t at, std::int64_t bytes)
{
    return std::to_string(bytes) + " bytes at " + std::to_string(at);
}

} // namespace

std::string fieldRunProblem(int fd, std::int64_t offset, std::int64_t length)
{
    return fieldRunsProblem(fd, {StoredRun{offset, length}});
}

std::string fieldRunsProblem(int fd, std::vector<StoredRun> runs)
{
    struct stat st;
    unsigned char magic[4];
    if (::fstat(fd, &st) != 0 || !preadAll(fd, magic, sizeof magic, 0) || std::memcmp(magic, HDF4_MAGIC, 4) != 0)
        return "cannot be read as an HDF4 file";
    const std::int64_t size = st.st_size;
    if (size > MAX_HDF_FILE_BYTES)
        return "is " + std::to_string(size) + " bytes long, beyond the " + std::to_string(MAX_HDF_FILE_BYTES) +
               " bytes HDF4 can address";
    // Sorting lets the overlap check compare only neighbours, and gives the binary search below
    // its ordered input.
    std::sort(runs.begin(), runs.end(), [](const StoredRun& a, const StoredRun& b) { return a.offset < b.offset; });
    for (size_t i = 0; i < runs.size(); ++i) {
        const StoredRun& r = runs[i];
        if (r.offset < 0 || r.length < 0 || r.offset + r.length > size)
            return "the field's " + place(r.offset, r.length) + " do not lie within the file's " + std::to_string(size);
        if (i > 0 && runs[i - 1].offset + runs[i - 1].length > r.offset)
            return "the field's " + place(runs[i - 1].offset, runs[i - 1].length) + " and " + place(r.offset, r.length) +
                   " overlap";
    }
    // The run that an element of `bytes` at `at` overlaps, or none.
    const auto overlapped = [&runs](std::int64_t at, std::int64_t bytes) -> StoredRun* {
        // Because the runs are sorted and disjoint, their ends ascend too. The first run ending
        // after `at` is then the only one that can overlap. With runs [10,20) and [30,40), at=25
        // finds [30,40).
        auto it = std::upper_bound(runs.begin(), runs.end(), at,
                                   [](std::int64_t v, const StoredRun& r) { return v < r.offset + r.length; });
        return it != runs.end() && overlaps(at, bytes, it->offset, it->length) ? &*it : nullptr;
    };
    // Counts, per run, the descriptors that match it exactly.
    std::vector<int> listed(runs.size(), 0);
    std::int64_t blocks = 0;
    // A next-block offset of 0 ends the chain.
    for (std::int64_t at = FIRST_BLOCK; at != 0;) {
        unsigned char header[BLOCK_HEADER];
        // Each block takes at least its header, so a chain longer than that is a loop.
        if (at < FIRST_BLOCK || ++blocks > size / BLOCK_HEADER || !preadAll(fd, header, sizeof header, uint64_t(at)))
            return "its table of contents cannot be read at byte " + std::to_string(at);
        // The count is a signed 16-bit value, and negative counts are rejected just below.
        const std::int64_t count = static_cast<std::int16_t>(bigEndian(header, 2));
        const std::int64_t bytes = BLOCK_HEADER + count * DESCRIPTOR;
        if (count < 0 || at + bytes > size)
            return "a block of its table of contents (" + place(at, bytes) + ") goes past the file's end";
        if (overlapped(at, bytes))
            return "a block of its table of contents (" + place(at, bytes) + ") lies in the field";
        std::vector<unsigned char> entries(static_cast<size_t>(count * DESCRIPTOR));
        if (!preadAll(fd, entries.data(), entries.size(), uint64_t(at + BLOCK_HEADER)))
            return "its table of contents cannot be read at byte " + std::to_string(at);
        for (std::int64_t i = 0; i < count; ++i) {
            const unsigned char* d = entries.data() + i * DESCRIPTOR;
            const unsigned tag = bigEndian(d, 2), ref = bigEndian(d + 2, 2);
            const std::int64_t elementAt = signed32(d + 4), elementBytes = signed32(d + 8);
            // Unused, or defined without data yet (offset and length -1).
            if (tag == NULL_TAG || elementBytes == 0 || (elementAt == -1 && elementBytes == -1))
                continue;
            const std::string element = "element " + std::to_string(tag) + "/" + std::to_string(ref) + " (" +
                                        place(elementAt, elementBytes) + ")";
            if (elementAt < 0 || elementBytes < 0 || elementAt + elementBytes > size)
                return element + " goes past the file's end";
            StoredRun* run = overlapped(elementAt, elementBytes);
            if (!run)
                continue;
            // Only the first exact match is accepted. A second descriptor naming the same run
            // falls through to the error.
            if (run->offset == elementAt && run->length == elementBytes && ++listed[size_t(run - runs.data())] == 1)
                continue;
            return element + " lies in the field's " + place(run->offset, run->length);
        }
        // The next block's offset is stored after the 16-bit count.
        at = signed32(header + 2);
    }
    // A zero-length run can never be listed, since descriptors of length 0 are skipped above, so
    // it always fails here.
    for (size_t i = 0; i < runs.size(); ++i)
        if (listed[i] != 1)
            return "its table of contents does not list the field's " + place(runs[i].offset, runs[i].length);
    // An empty string means the runs passed every check.
    return "";
}
