#include "pending_file.h"

#include "signal_cleanup.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t TAG_LENGTH = 8;
// Keeps the name well inside NAME_MAX whatever the target's length.
const size_t MAX_STEM = 100;
// The fixed names a target's temporaries take first: more than there are writers of one
// target at once, few enough that looking each up costs next to nothing.
const int SLOTS = 16;

// What every temporary of a target with the base name `base` begins with; a tag of
// TAG_LENGTH letters and digits follows.
std::string temporaryPrefix(const std::string& base)
{
    return "." + base.substr(0, MAX_STEM) + ".tmp-";
}

// The tag of fixed name `slot`: its number in TAG_LENGTH decimal digits.
std::string slotTag(int slot)
{
    std::string tag(TAG_LENGTH, '0');
    for (size_t i = TAG_LENGTH; slot > 0 && i > 0; slot /= 10)
        tag[--i] = static_cast<char>('0' + slot % 10);
    return tag;
}

std::string randomTag()
{
    static std::mt19937_64 rng{std::random_device{}() ^ static_cast<unsigned long>(getpid())};
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tag;
    for (size_t i = 0; i < TAG_LENGTH; ++i)
        tag += alnum[rng() % (sizeof(alnum) - 1)];
    return tag;
}

// True when the descriptor `fd` and the name `path` are still one file.
bool sameFile(int fd, const std::string& path)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Removes the files in the private directory open as `fd`, then the directory.
void removeDirectory(int fd, const std::string& path)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (DIR* d = own >= 0 ? ::fdopendir(own) : nullptr) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlinkat(::dirfd(d), e->d_name, 0);
        ::closedir(d);
    } else if (own >= 0) {
        ::close(own);
    }
    ::rmdir(path.c_str());
}

// Removes the temporary `path` when no one holds its lock: its writer is gone. Held, it is a
// live writer's; gone or replaced since it was opened, it is no longer the one looked at.
void removeIfAbandoned(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path) && ::fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode))
            removeDirectory(fd, path);
        else if (S_ISREG(st.st_mode))
            ::unlink(path.c_str());
    }
    ::close(fd);
}

// The signal handler removes the temporary by this name, whatever the working directory is
// by then.
std::string absolute(const std::string& path)
{
    char cwd[PATH_MAX];
    if (path.empty() || path[0] == '/' || !::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// Flushes `path` to the disk: a file's data and size, or a directory's entries.
bool sync(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

void closeOnce(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PendingFile::PendingFile(std::string target, Kind kind) : target_(std::move(target)), kind_(kind) {}

PendingFile::~PendingFile()
{
    discard();
    dropEarlier();
}

bool PendingFile::create()
{
    if (!temp_.empty())
        return false;
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && kind_ == Kind::InPrivateDirectory) {
            errno = EEXIST;
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or pipe cannot be replaced by renaming (that would remove the
            // node itself); it is written in place.
            int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0)
                return false;
            fd_ = fd;
            temp_ = target_;
            direct_ = true;
            return true;
        }
        // Replace the file a symbolic link points to, not the link.
        struct stat lst;
        if (::lstat(target_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            if (char* real = ::realpath(target_.c_str(), nullptr)) {
                target_ = real;
                std::free(real);
            }
        }
    }
    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    return createIn(dir, base);
}

template <typename Make>
PendingFile::Claim PendingFile::claim(const std::string& entry, Make make, int& lockFd)
{
    errno = 0;
    const Made m = make(entry);
    if (!m.made)
        return errno == EEXIST ? Claim::Lost : Claim::Failed;
    if (m.lockFd < 0)
        // Made, and removed by the clean-up of another run of the same target before it could
        // be opened: that run found it unlocked.
        return errno == ENOENT ? Claim::Lost : Claim::Failed;
    // Taken, or replaced, in the moment between its making and its locking: the clean-up of
    // another run found it unlocked, and removed it. A file system without locks refuses
    // every run's lock alike, so that none takes the temporary for abandoned.
    const bool taken = ::flock(m.lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!taken && sameFile(m.lockFd, entry)) {
        lockFd = m.lockFd;
        return Claim::Held;
    }
    ::close(m.lockFd);
    return Claim::Lost;
}

template <typename Make>
PendingFile::Claim PendingFile::takeName(Make make, std::string& entry, int& lockFd)
{
    Claim claimed = Claim::Lost;
    // Each fixed name is looked up whether or not one is taken already, so that every
    // temporary its writer left behind goes.
    for (int slot = 0; slot < SLOTS; ++slot) {
        const std::string name = prefix_ + slotTag(slot);
        removeIfAbandoned(name);
        if (claimed == Claim::Lost) {
            claimed = claim(name, make, lockFd);
            if (claimed != Claim::Lost)
                entry = name;
        }
    }
    for (int attempt = 0; attempt < 100 && claimed == Claim::Lost; ++attempt) {
        entry = prefix_ + randomTag();
        claimed = claim(entry, make, lockFd);
    }
    return claimed;
}

namespace {

// Makes the private directory `name`, and opens it to lock it.
PendingFile::Made makeDirectory(const std::string& name)
{
    if (::mkdir(name.c_str(), 0700) != 0)
        return {false, -1};
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
        const int error = errno;
        ::rmdir(name.c_str());
        errno = error;
    }
    return {true, fd};
}

} // namespace

bool PendingFile::createIn(const std::string& dir, const std::string& base)
{
    prefix_ = dir + temporaryPrefix(base);
    base_ = base;
    const bool inDirectory = kind_ == Kind::InPrivateDirectory;
    std::string entry;
    const Claim claimed = inDirectory ? takeName(makeDirectory, entry, lockFd_)
                                      : takeName(
                                            [&](const std::string& name) {
                                                closeOnce(fd_);
                                                fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                                                if (fd_ < 0)
                                                    return Made{false, -1};
                                                const int lock = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
                                                if (lock < 0) {
                                                    const int error = errno;
                                                    ::unlink(name.c_str());
                                                    closeOnce(fd_);
                                                    errno = error;
                                                }
                                                return Made{true, lock};
                                            },
                                            entry, lockFd_);
    if (claimed == Claim::Held && inDirectory) {
        temp_ = entry + "/" + base;
        privateDir_ = entry;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } else if (claimed == Claim::Held) {
        temp_ = entry;
    }
    if (claimed != Claim::Held || fd_ < 0) {
        const int error = claimed == Claim::Lost ? EEXIST : errno;
        if (claimed != Claim::Held)
            closeOnce(fd_);
        discard();
        errno = error;
        return false;
    }
    cleanupSlot_ = signal_cleanup::track(absolute(temp_), absolute(privateDir_));
    return true;
}

int PendingFile::shareLock() const
{
    return lockFd_ >= 0 ? ::fcntl(lockFd_, F_DUPFD_CLOEXEC, 0) : -1;
}

bool PendingFile::close()
{
    if (fd_ < 0)
        return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool PendingFile::commit(bool durable)
{
    if (temp_.empty() || committed_)
        return false;
    if (!close())
        return false;
    if (direct_) {
        committed_ = true;
        return true;
    }
    if (durable && !syncFile())
        return false;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    committed_ = true;
    if (!privateDir_.empty())
        ::rmdir(privateDir_.c_str());
    // Only now: until the rename a signal must still remove the temporary.
    signal_cleanup::release(cleanupSlot_);
    cleanupSlot_ = -1;
    closeOnce(lockFd_);
    return true;
}

bool PendingFile::syncFile()
{
    if (temp_.empty() || committed_ || !close())
        return false;
    // Some file systems write a renamed file's data only later: after a power loss the
    // target would be there, empty.
    synced_ = synced_ || direct_ || sync(temp_, 0);
    return synced_;
}

bool PendingFile::syncDirectory() const
{
    if (direct_)
        return true;
    const size_t slash = target_.rfind('/');
    return sync(slash == std::string::npos ? "." : target_.substr(0, slash + 1), O_DIRECTORY);
}

void PendingFile::discard()
{
    close();
    if (!temp_.empty() && !committed_ && !direct_)
        ::unlink(temp_.c_str());
    if (!privateDir_.empty())
        ::rmdir(privateDir_.c_str());
    signal_cleanup::release(cleanupSlot_);
    cleanupSlot_ = -1;
    closeOnce(lockFd_);
    temp_.clear();
    privateDir_.clear();
}

bool PendingFile::keepEarlier()
{
    if (temp_.empty() || committed_ || direct_ || !earlier_.empty())
        return false;
    struct stat st;
    if (::lstat(target_.c_str(), &st) != 0)
        return errno == ENOENT;
    // In a private directory of its own, which takes the lock: the file itself may be another
    // writer's earlier file too.
    std::string entry;
    if (takeName(makeDirectory, entry, earlierLockFd_) != Claim::Held)
        return false;
    earlierDir_ = entry;
    earlier_ = entry + "/" + base_;
    // The second name must lead to the file the target names, not to one that replaced it
    // since it was looked at.
    struct stat kept;
    errno = 0;
    if (::link(target_.c_str(), earlier_.c_str()) != 0 || ::lstat(earlier_.c_str(), &kept) != 0 ||
        ::lstat(target_.c_str(), &st) != 0 || kept.st_ino != st.st_ino || kept.st_dev != st.st_dev) {
        const int error = errno ? errno : EAGAIN;
        dropEarlier();
        errno = error;
        return false;
    }
    return true;
}

bool PendingFile::restoreEarlier()
{
    if (earlier_.empty() || std::rename(earlier_.c_str(), target_.c_str()) != 0)
        return false;
    earlier_.clear();
    dropEarlier();
    return true;
}

void PendingFile::dropEarlier()
{
    if (!earlier_.empty())
        ::unlink(earlier_.c_str());
    if (!earlierDir_.empty())
        ::rmdir(earlierDir_.c_str());
    earlier_.clear();
    earlierDir_.clear();
    closeOnce(earlierLockFd_);
}
