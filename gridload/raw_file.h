#pragma once

#include <cstdint>
#include <string>

class PairChecksum;
class Progress;

/// The raw raster, read a slab at a time at the slab's offset. A file that cannot be read at
/// an offset (a pipe, a terminal) is read in sequence, which is the order slabs come in.
class RawFile {
public:
    RawFile() = default;
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    /// Opens `path` for reading; false when it cannot.
    bool open(const std::string& path);
    /// Takes over `fd`, the reading end of a pipe whose writer has come (pipe_handoff).
    void adoptPipe(int fd);
    /// Bytes in the file now, or -1 for a kind of file that has no size (a pipe, a device).
    std::int64_t size() const;
    /// True for a pipe (a FIFO).
    bool isPipe() const { return pipe_; }
    /// Fills `buffer` with the `bytes` bytes at `offset`; false on a read error or when the
    /// file ends first (it shrank since it was measured).
    bool read(void* buffer, std::int64_t bytes, std::int64_t offset);
    /// True when nothing follows the bytes read: for a file read in sequence, it ends there (its
    /// writer closed it); a file read at offsets had its size checked before.
    bool atEnd();
    /// Adds every byte read from now on to `sum`, in the order read (the file's, slab after
    /// slab), so that the pair is checked while the raster streams through.
    void checkWith(PairChecksum* sum) { sum_ = sum; }
    /// Counts every byte read from now on in `progress`: the field is written as fast as its
    /// slabs are read, whatever way it is written.
    void countIn(Progress* progress) { progress_ = progress; }

private:
    PairChecksum* sum_ = nullptr;
    Progress* progress_ = nullptr;
    int fd_ = -1;
    bool seekable_ = false;
    bool pipe_ = false;
    std::int64_t position_ = 0;   ///< of the next byte of a file read in sequence
};
