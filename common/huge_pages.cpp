#include "huge_pages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

void adviseHugePages(void* p, size_t size)
{
    // Worth it only for buffers spanning several huge pages.
    if (size < (4u << 20))
        return;
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
