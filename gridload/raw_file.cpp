/*
 * Reads the raw raster slab by slab: a regular file at any offset with preadAll, and a pipe or
 * other file without offsets in sequence, which refuses any offset but the next byte. Each slab
 * read goes, when they are set, to the pair checksum and to the progress count. atEnd then
 * confirms that a file read in sequence has nothing left.
 */
#include "raw_file.h"

#include "console.h"
#include "fd_io.h"
#include "pair_checksum.h"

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
    pipe_ = S_ISFIFO(st.st_mode);
    // A pipe's 64 KiB would make its writer and this reader take turns 16 times per slab.
    if (pipe_)
        ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    return true;
}

void RawFile::adoptPipe(int fd)
{
    fd_ = fd;
    seekable_ = false;
    pipe_ = true;
    ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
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
    uint8_t* p = static_cast<uint8_t*>(buffer);
    const uint64_t n = static_cast<uint64_t>(bytes);
    if (!(seekable_ ? preadAll(fd_, p, n, static_cast<uint64_t>(offset)) : readAll(fd_, p, n)))
        return false;
    position_ = offset + bytes;
    if (sum_)
        sum_->add(p, static_cast<size_t>(n));
    if (progress_)
        progress_->add(n);
    return true;
}

bool RawFile::atEnd()
{
    if (seekable_)
        return true;
    char byte;
    ssize_t n;
    do
        n = ::read(fd_, &byte, 1);
    while (n < 0 && errno == EINTR);
    return n == 0;
}
