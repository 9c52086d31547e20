#pragma once

#include <atomic>
#include <cstdint>
#include <string>

/// The field's data where HDF4 placed it: one run of bytes in the file, since the field is
/// neither compressed nor tiled and fill values are off. Slabs after the first are written
/// straight into it, put into the file's byte order in bulk, instead of through the library,
/// which converts them one sample at a time. The library allocates the run with its first
/// write into the field and never writes into it again: the file is the one the library's
/// own writes of every slab give, byte for byte.
class FieldRun {
public:
    /// Finds the run of the field `field` of the HDF-EOS file `file` once the library has
    /// written into it; false (and nothing found) unless it is one run of `bytes` bytes and
    /// the library stores samples of `dataType`, of `sampleSize` bytes, as toFileOrder() puts
    /// them.
    bool find(std::int32_t file, const std::string& field, std::int32_t dataType, int sampleSize,
              std::int64_t bytes);
    bool found() const { return offset_ >= 0; }
    /// Puts the `bytes` bytes of samples at `data` into the file's order, in place.
    void order(void* data, std::int64_t bytes) const;
    /// Writes the `bytes` bytes at `data`, in the file's order, where the field's bytes from
    /// `at` on lie, through `fd`; false when the write fails.
    bool put(int fd, const void* data, std::int64_t bytes, std::int64_t at);   // thread-safe
    /// Bytes of the field written by put() so far.
    std::int64_t written() const { return written_; }

private:
    std::int64_t offset_ = -1;   ///< of the run in the file
    std::int64_t bytes_ = 0;
    int sampleSize_ = 1;
    std::atomic<std::int64_t> written_{0};   ///< put() runs on two threads
};
