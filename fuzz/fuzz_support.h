#pragma once

// Shared by the fuzz targets: one scratch directory per process, in memory where possible.
// An invariant that does not hold aborts, which libFuzzer reports as a crash together with the
// input.

#include "files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond, what)                                                                  \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "invariant broken: %s (%s) at %s:%d\n", what, #cond, __FILE__, \
                         __LINE__);                                                             \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace fuzzsupport {

/// The process's scratch directory; static so that it is removed when the fuzzer exits.
inline const kit::ScopedTempDir& scratch()
{
    static const kit::ScopedTempDir dir(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
    return dir;
}

inline void writeBytes(const std::string& path, const void* data, size_t size)
{
    kit::writeFile(path, std::string(static_cast<const char*>(data), size));
}

} // namespace fuzzsupport
