#include "fd_io.h"

#include <algorithm>
#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace {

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

} // namespace

bool writeAll(int fd, const uint8_t* p, uint64_t n)
{
    return transferAll(p, n, 0, [fd](const uint8_t* b, size_t c, off_t) { return ::write(fd, b, c); });
}

bool readAll(int fd, uint8_t* p, uint64_t n)
{
    return transferAll(p, n, 0, [fd](uint8_t* b, size_t c, off_t) { return ::read(fd, b, c); });
}

bool pwriteAll(int fd, const uint8_t* p, uint64_t n, uint64_t offset)
{
    return transferAll(p, n, offset, [fd](const uint8_t* b, size_t c, off_t o) { return ::pwrite(fd, b, c, o); });
}

bool preadAll(int fd, uint8_t* p, uint64_t n, uint64_t offset)
{
    return transferAll(p, n, offset, [fd](uint8_t* b, size_t c, off_t o) { return ::pread(fd, b, c, o); });
}

bool writeLine(int fd, const std::string& text)
{
    const std::string line = text + "\n";
    return writeAll(fd, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

bool seekable(int fd)
{
    return ::lseek(fd, 0, SEEK_CUR) >= 0;
}
