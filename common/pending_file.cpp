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

// What every temporary of a target with the base name `base` begins with; a tag of
// TAG_LENGTH letters and digits follows.
std::string temporaryPrefix(const std::string& base)
{
    return "." + base.substr(0, MAX_STEM) + ".tmp-";
}

bool isTemporaryOf(const char* name, const std::string& prefix)
{
    const size_t length = std::strlen(name);
    if (length != prefix.size() + TAG_LENGTH || prefix.compare(0, prefix.size(), name, prefix.size()) != 0)
        return false;
    for (size_t i = prefix.size(); i < length; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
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

// Removes what writers of a target with the base name `base` in `dir` ("" or ending in '/')
// left behind when they died.
void removeAbandoned(const std::string& dir, const std::string& base)
{
    const std::string prefix = temporaryPrefix(base);
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d))
        if (isTemporaryOf(e->d_name, prefix))
            found.push_back(dir + e->d_name);
    ::closedir(d);
    for (const std::string& path : found)
        removeIfAbandoned(path);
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
    removeAbandoned(dir, base);
    return createIn(dir, base);
}

bool PendingFile::createIn(const std::string& dir, const std::string& base)
{
    static std::mt19937_64 rng{std::random_device{}() ^ static_cast<unsigned long>(getpid())};
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const bool inDirectory = kind_ == Kind::InPrivateDirectory;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string entry = dir + temporaryPrefix(base);
        for (size_t i = 0; i < TAG_LENGTH; ++i)
            entry += alnum[rng() % (sizeof(alnum) - 1)];
        const bool made = inDirectory ? ::mkdir(entry.c_str(), 0700) == 0
                                      : (fd_ = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) >= 0;
        if (!made && errno != EEXIST)
            return false;
        const Claim claimed = made ? claim(entry) : Claim::Lost;
        if (claimed == Claim::Lost)
            continue;
        temp_ = inDirectory ? entry + "/" + base : entry;
        privateDir_ = inDirectory ? entry : "";
        if (claimed == Claim::Failed ||
            (inDirectory && (fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0)) {
            const int error = errno;
            discard();
            errno = error;
            return false;
        }
        cleanupSlot_ = signal_cleanup::track(absolute(temp_), absolute(privateDir_));
        return true;
    }
    return false;
}

PendingFile::Claim PendingFile::claim(const std::string& entry)
{
    lockFd_ = kind_ == Kind::Beside ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)
                                    : ::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd_ < 0)
        return Claim::Failed;
    // Taken, or gone, in the moment between its making and its locking: the clean-up of
    // another run of the same target found it unlocked, and removes it. A file system without
    // locks refuses every run's lock alike, so that none takes the temporary for abandoned.
    const bool taken = ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!taken && sameFile(lockFd_, entry))
        return Claim::Held;
    closeOnce(lockFd_);
    closeOnce(fd_);
    return Claim::Lost;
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
    // Some file systems write a renamed file's data only later: after a power loss the
    // target would be there, empty.
    if (durable && !sync(temp_, 0))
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
    const size_t slash = target_.rfind('/');
    return !durable || sync(slash == std::string::npos ? "." : target_.substr(0, slash + 1), O_DIRECTORY);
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
