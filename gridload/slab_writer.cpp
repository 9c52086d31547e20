/*
 * Passes slabs to a worker thread one at a time through fields guarded by mutex_: data_, bytes_,
 * at_ and the pending_ flag, signalled by changed_. When the worker already holds a slab, write()
 * does the put itself. drain() waits until pending_ clears. The destructor sets stop_ and joins. A
 * put that fails on the worker is stored in failed_ and error_, and the next write() or drain()
 * reports it through errno.
 */
#include "slab_writer.h"

#include "signal_cleanup.h"

#include <cerrno>
#include <system_error>

SlabWriter::SlabWriter(FieldRun& run, int fd, bool threaded) : run_(run), fd_(fd)
{
    if (!threaded)
        return;
    try {
        // Signals from outside are held back while the thread starts, which inherits that,
        // until its WorkerThread is in place: they are the main thread's.
        const signal_cleanup::Deferred held;
        thread_ = std::thread(&SlabWriter::writeHandedSlabs, this);
    } catch (const std::system_error&) {
        // Each slab is then written as it is handed over.
    }
}

SlabWriter::~SlabWriter()
{
    // If the thread never started, thread_ is not joinable and nothing is waiting on changed_.
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is set under the lock so that the worker's wait predicate sees it. The worker
        // returns only when nothing is pending, so a slab it holds is still written.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool SlabWriter::noFailure() const
{
    // Restores the worker's errno so the caller sees why the earlier slab failed, not why some
    // later call did.
    if (failed_)
        errno = error_;
    return !failed_;
}

bool SlabWriter::write(const void* data, std::int64_t bytes, std::int64_t at, bool& handedOver)
{
    handedOver = false;
    if (thread_.joinable()) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!noFailure())
            return false;
        // When a slab is still pending, the lock is released at the end of this block and the slab
        // is written inline, while the worker writes its own.
        if (!pending_) {
            data_ = data;
            bytes_ = bytes;
            at_ = at;
            pending_ = true;
            handedOver = true;
            lock.unlock();
            changed_.notify_all();
            return true;
        }
    }
    errno = 0;
    return run_.put(fd_, data, bytes, at);
}

bool SlabWriter::drain()
{
    if (!thread_.joinable())
        return true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return noFailure();
}

void SlabWriter::writeHandedSlabs()
{
    const signal_cleanup::WorkerThread signals;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stop_; });
        if (!pending_)
            return;
        const void* data = data_;
        const std::int64_t bytes = bytes_, at = at_;
        // The put runs unlocked so that write() can hand over or write inline meanwhile. errno is
        // per thread, so it is saved before relocking.
        lock.unlock();
        errno = 0;
        const bool written = run_.put(fd_, data, bytes, at);
        const int error = errno;
        lock.lock();
        // The next write() or drain() reports the failure.
        if (!written) {
            failed_ = true;
            error_ = error;
        }
        // pending_ is cleared only after the failure is recorded, so a drain() woken here already
        // sees failed_.
        pending_ = false;
        changed_.notify_all();
    }
}
