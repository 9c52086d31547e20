#include "raw_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RawFile::~RawFile()
{
    if (fd_ != -1)
        ::close(fd_);
}

bool RawFile::open(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ == -1 || ::fstat(fd_, &st) != 0)
        return false;
    seekable_ = S_ISREG(st.st_mode);
    return true;
}

std::int64_t RawFile::size() const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

bool RawFile::read(void* buffer, std::int64_t bytes, std::int64_t offset)
{
    if (!seekable_ && offset != position_)
        return false;
    char* p = static_cast<char*>(buffer);
    while (bytes > 0) {
        const size_t chunk = static_cast<size_t>(std::min<std::int64_t>(bytes, 1 << 30));
        const ssize_t got = seekable_ ? ::pread(fd_, p, chunk, static_cast<off_t>(offset))
                                      : ::read(fd_, p, chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        bytes -= got;
        offset += got;
    }
    position_ = offset;
    return true;
}
