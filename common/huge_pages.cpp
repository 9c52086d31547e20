/*
 * Rounds a request up to whole 2 MiB huge pages or 4 KiB pages, allocates it aligned to that unit,
 * and advises the kernel to back huge-page buffers with huge pages.
 */
#include "huge_pages.h"

#include <sys/mman.h>

namespace {

const uint64_t kHugePage = uint64_t(2) << 20;
const uint64_t kPage = 4096;

} // namespace

StreamBuffer allocateStreamBuffer(uint64_t bytes, uint64_t* allocated)
{
    // For example, 1 MiB reaches half a huge page and takes 2 MiB, while 1000 bytes take 4096.
    const uint64_t unit = bytes >= kHugePage / 2 ? kHugePage : kPage;
    const uint64_t rounded = (bytes + unit - 1) / unit * unit;
    if (allocated)
        *allocated = rounded;
    void* p = nullptr;
    // A sum that wraps past 2^64 leaves rounded below bytes.
    if (bytes == 0 || rounded < bytes || rounded > SIZE_MAX ||
        ::posix_memalign(&p, static_cast<size_t>(unit), static_cast<size_t>(rounded)) != 0)
        return StreamBuffer();
    if (unit == kHugePage)
        ::madvise(p, static_cast<size_t>(rounded), MADV_HUGEPAGE);
    return StreamBuffer(static_cast<uint8_t*>(p));
}
