#include "pipe_handoff.h"

#include "pending_file.h"
#include "signal_cleanup.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pipe_handoff {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting reader looks at the sidecar's lock; a writer that went is noticed
// within this.
const int LOOK_MS = 20;

std::string sidecarOf(const std::string& pipe)
{
    return pipe + ".met";
}

std::string seconds(int n)
{
    return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

// The signal handler removes the sidecar by this name, whatever the working directory is by
// then.
std::string absolute(const std::string& path)
{
    char cwd[PATH_MAX];
    if (path.empty() || path[0] == '/' || !::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

bool sameFile(int fd, const std::string& path)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

void closeOnce(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool setBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Ends a blocking open of the pipe's writing end once `seconds` have passed, by opening its
// reading end as a reader would, and holding it until end(): an open that starts only after
// the deadline returns at once too. end() then tells that no reader came. The thread takes no
// signal: those are the main thread's.
class Deadline {
public:
    Deadline(const std::string& pipe, int seconds, const WaitNotice& waiting)
        : pipe_(pipe), seconds_(seconds), waiting_(waiting)
    {
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            thread_ = std::thread(&Deadline::watch, this);
        } catch (const std::system_error&) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~Deadline() { end(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool running() const { return thread_.joinable(); }
    /// Stops the watch; true when it had fired.
    bool end()
    {
        if (thread_.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                done_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        closeOnce(reader_);
        return fired_;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = Clock::now() + std::chrono::seconds(seconds_);
        if (waiting_ && seconds_ > TELL_WAIT_AFTER_SECONDS) {
            if (changed_.wait_for(lock, std::chrono::seconds(TELL_WAIT_AFTER_SECONDS), [this] { return done_; }))
                return;
            lock.unlock();
            waiting_();
            lock.lock();
        }
        if (changed_.wait_until(lock, deadline, [this] { return done_; }))
            return;
        fired_ = true;
        reader_ = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    std::string pipe_;
    int seconds_;
    WaitNotice waiting_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool fired_ = false;
    int reader_ = -1;   ///< the reading end opened at the deadline
    std::thread thread_;
};

// Calls `waiting` once, when a wait that began at `start` and lasts up to `seconds` has gone
// on for TELL_WAIT_AFTER_SECONDS.
class WaitTeller {
public:
    WaitTeller(const WaitNotice& waiting, int seconds)
        : waiting_(waiting), start_(Clock::now()), due_(waiting && seconds > TELL_WAIT_AFTER_SECONDS)
    {
    }
    void look()
    {
        if (due_ && Clock::now() - start_ >= std::chrono::seconds(TELL_WAIT_AFTER_SECONDS)) {
            due_ = false;
            waiting_();
        }
    }

private:
    const WaitNotice& waiting_;
    Clock::time_point start_;
    bool due_;
};

// Opens the writing end of `pipe`, waiting at most `seconds` for a reader; -1 when none came.
// A wait that goes on is told to `waiting`.
int openForWriting(const std::string& pipe, int seconds, const WaitNotice& waiting = {})
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    Deadline watch(pipe, seconds, waiting);
    int fd = -1;
    if (watch.running()) {
        // Blocking: it returns the moment a reader opens the pipe, even one that closes it
        // again at once (a reader letting its writer go).
        do
            fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (watch.end()) {
            closeOnce(fd);
            errno = ENXIO;
        }
        return fd;
    }
    // No thread to be had: the reader is looked for now and then instead.
    WaitTeller teller(waiting, seconds);
    for (;;) {
        teller.look();
        fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && setBlocking(fd))
            return fd;
        closeOnce(fd);
        if (errno != ENXIO || Clock::now() >= deadline)
            return -1;
        ::usleep(LOOK_MS * 1000);
    }
}

// What a reader waiting at the pipe learnt.
enum class Partner { Came, Went, NeverCame };

// Waits, on the reading end `fd` opened without waiting, until a writer has been at the pipe:
// it wrote, or opened and closed it. As long as a writer holds the sidecar beside the pipe it
// is on its way; while none does, the wait lasts at most `seconds`, and ends at once when the
// one that held it went. A wait that goes on while no writer holds the sidecar is told to
// `waiting`.
Partner waitForWriter(int fd, const std::string& metname, int seconds, const WaitNotice& waiting = {})
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    bool seen = false;
    WaitTeller teller(waiting, seconds);
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, LOOK_MS) > 0 && p.revents != 0)
            return Partner::Came;
        if (writerRuns(metname)) {
            seen = true;
            continue;
        }
        // What it wrote before it let go of the sidecar counts.
        p.revents = 0;
        if (::poll(&p, 1, 0) > 0 && p.revents != 0)
            return Partner::Came;
        if (seen)
            return Partner::Went;
        if (Clock::now() >= deadline)
            return Partner::NeverCame;
        teller.look();
    }
}

} // namespace

bool parseWaitSeconds(const std::string& text, int& seconds)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int value = std::stoi(text);
    if (value > MAX_WAIT_SECONDS)
        return false;
    seconds = value;
    return true;
}

bool isPipe(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool writerRuns(const std::string& metname)
{
    const int fd = ::open(metname.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

Writer::Writer(std::string pipe, int waitSeconds)
    : pipe_(std::move(pipe)), metname_(sidecarOf(pipe_)), waitSeconds_(waitSeconds)
{
}

Writer::~Writer()
{
    // The pipe first: a reader that sees its end then finds the sidecar gone or confirmed.
    close();
    abandon();
}

bool Writer::announce(const Metadata& meta, bool durable)
{
    PendingFile sidecar(metname_);
    if (!sidecar.create() || !meta.writeTo(sidecar.fd()) || (durable && !sidecar.syncFile()))
        return false;
    lockFd_ = sidecar.shareLock();
    if (lockFd_ < 0)
        return false;
    // Held back until the signal handler knows the sidecar: in place, it is this run's to remove,
    // and a reader that waits for this writer is let go.
    const signal_cleanup::Deferred held;
    if (!sidecar.commit())
        return false;
    cleanupSlot_ = signal_cleanup::track(absolute(metname_));
    pipeSlot_ = signal_cleanup::trackPipe(absolute(pipe_));
    return true;
}

int Writer::open(std::string& reason, const WaitNotice& waiting)
{
    fd_ = openForWriting(pipe_, waitSeconds_, waiting);
    if (fd_ < 0)
        reason = errno == ENXIO ? "no reader opened the pipe within " + seconds(waitSeconds_) : std::strerror(errno);
    return fd_;
}

bool Writer::drained(std::string& reason)
{
    for (;;) {
        int queued = 0;
        if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &queued) != 0 || queued == 0)
            return true;
        // No events asked for: only the reader's going (POLLERR) ends the poll early.
        pollfd p = {fd_, 0, 0};
        if (::poll(&p, 1, LOOK_MS) > 0 && (p.revents & (POLLERR | POLLHUP))) {
            reason = "the pipe's reader went before it took the whole raster";
            return false;
        }
    }
}

bool Writer::confirm(const Metadata& meta, bool durable, std::string& unsynced)
{
    PendingFile sidecar(metname_);
    if (!sidecar.create() || !meta.writeTo(sidecar.fd()) || (durable && !sidecar.syncFile()))
        return false;
    // The confirmed sidecar is held as the pending one was, until the pipe closes: another
    // writer must not take the pipe for free before its reader has seen the end.
    const int lock = sidecar.shareLock();
    if (lock < 0)
        return false;
    {
        const signal_cleanup::Deferred held;
        if (!sidecar.commit()) {
            ::close(lock);
            return false;
        }
        signal_cleanup::release(cleanupSlot_);
        cleanupSlot_ = -1;
        confirmed_ = true;
    }
    closeOnce(lockFd_);
    lockFd_ = lock;
    errno = 0;
    if (durable && !sidecar.syncDirectory())
        unsynced = std::strerror(errno ? errno : EIO);
    return true;
}

bool Writer::close()
{
    if (fd_ < 0)
        return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

void Writer::abandon()
{
    // Only while the name still leads to this writer's sidecar.
    if (!confirmed_ && lockFd_ >= 0 && sameFile(lockFd_, metname_))
        ::unlink(metname_.c_str());
    signal_cleanup::release(cleanupSlot_);
    cleanupSlot_ = -1;
    signal_cleanup::release(pipeSlot_);
    pipeSlot_ = -1;
    closeOnce(lockFd_);
}

int openForReading(const std::string& pipe, int waitSeconds, std::string& reason, const WaitNotice& waiting)
{
    int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    switch (waitForWriter(fd, sidecarOf(pipe), waitSeconds, waiting)) {
    case Partner::Came:
        if (setBlocking(fd))
            return fd;
        reason = std::strerror(errno);
        break;
    case Partner::Went:
        reason = "its writer put a sidecar beside the pipe, and ended without opening it";
        break;
    case Partner::NeverCame:
        reason = "no writer came to the pipe within " + seconds(waitSeconds);
        break;
    }
    ::close(fd);
    return -1;
}

void letReaderGo(const std::string& pipe, int waitSeconds, const WaitNotice& waiting)
{
    const std::string metname = sidecarOf(pipe);
    if (writerRuns(metname))
        return;
    // A sidecar, not what a name of another kind (a link, say) stands for.
    struct stat st;
    if (::lstat(metname.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(metname.c_str());
    const int fd = openForWriting(pipe, waitSeconds, waiting);
    if (fd >= 0)
        ::close(fd);
}

void letWriterGo(const std::string& pipe, int waitSeconds, const WaitNotice& waiting)
{
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // A writer that comes opens the pipe and writes, or finds it without a reader once this
    // end closes.
    waitForWriter(fd, sidecarOf(pipe), waitSeconds, waiting);
    ::close(fd);
}

} // namespace pipe_handoff
