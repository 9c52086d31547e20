#pragma once

#include "field_run.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

/// Writes slabs into the field's run, from a thread of its own where it is free, so that the
/// next slab is read, summed and put into the file's order while the kernel copies the last one
/// into the file: the two copies of every byte, out of the raw file and into the grid file, then
/// run side by side. Where the thread is still busy (no second core free, or a slow disk), the
/// caller writes the slab itself instead of waiting: slabs go to their own places in the file,
/// in any order. The thread holds one slab at most. Without the thread (not asked for, or not
/// to be had) every slab is written by the caller.
class SlabWriter {
public:
    SlabWriter(FieldRun& run, int fd, bool threaded);
    /// Waits for the slab the thread holds.
    ~SlabWriter();
    SlabWriter(const SlabWriter&) = delete;
    SlabWriter& operator=(const SlabWriter&) = delete;

    /// Writes the `bytes` bytes at `data`, which begin `at` bytes into the field, or hands
    /// them to the thread where it is free; `handedOver` tells which. A buffer handed over is
    /// the thread's until the next hand-over (the thread is then free again) or drain(). False,
    /// with errno set, when this slab or one handed over before could not be written.
    bool write(const void* data, std::int64_t bytes, std::int64_t at, bool& handedOver);
    /// Waits until the thread has written the slab it holds; false, with errno set, when a
    /// slab it took could not be written.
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
