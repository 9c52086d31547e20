#pragma once

#include <cstddef>

/// Asks the kernel to back the pages of [p, p + size) with huge pages where it can. Filling a
/// fresh buffer a 4 KiB page fault at a time can cost more than the copy that fills it; only
/// advice, ignored where the kernel offers no huge pages, and the memory's contents are unchanged.
void adviseHugePages(void* p, size_t size);
