#pragma once

#include "field_run.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

/// Writes slabs into the field's run from a thread of its own, so that the next slab is read,
/// summed and put into the file's order while the kernel copies the last one into the file:
/// the two copies of every byte, out of the raw file and into the grid file, run side by side
/// where a second core is free. One slab is in flight at a time, and its buffer is the
/// thread's until the next hand-over returns. Without the thread (not asked for, or not to be
/// had) each slab is written as it is handed over.
class SlabWriter {
public:
    SlabWriter(FieldRun& run, int fd, bool threaded);
    /// Waits for the slab in flight.
    ~SlabWriter();
    SlabWriter(const SlabWriter&) = delete;
    SlabWriter& operator=(const SlabWriter&) = delete;

    /// Waits until the slab handed over before is written, then hands over the `bytes` bytes
    /// at `data`, which begin `at` bytes into the field; false, with errno set, when a slab
    /// could not be written.
    bool hand(const void* data, std::int64_t bytes, std::int64_t at);
    /// Waits until the slab in flight is written; false, with errno set, when a slab could not
    /// be written.
    bool drain();

private:
    void writeHandedSlabs();
    /// False, with errno set, when a slab failed; called with the lock held.
    bool noFailure() const;

    FieldRun& run_;
    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const void* data_ = nullptr;
    std::int64_t bytes_ = 0, at_ = 0;
    bool pending_ = false;
    bool stop_ = false;
    bool failed_ = false;
    int error_ = 0;   ///< errno of the failed write
    std::thread thread_;
};
