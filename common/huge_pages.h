#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
/// A buffer from allocateStreamBuffer().
using StreamBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

/// A buffer for data streamed through it, the one policy of both programs: one of at least half
/// a huge page takes whole huge pages, aligned and advised, which the kernel may back with one
/// page fault each (on these machines a fault costs more than copying its 4 KiB, and such
/// buffers are filled many times); a smaller one takes whole ordinary pages, since it would
/// only pay for clearing a huge page it does not use. `allocated` receives the bytes taken.
/// Empty when `bytes` is 0 or the memory cannot be had.
StreamBuffer allocateStreamBuffer(uint64_t bytes, uint64_t* allocated = nullptr);
