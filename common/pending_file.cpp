#include "pending_file.h"

#include "signal_cleanup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <fcntl.h>
#include <random>
#include <unistd.h>

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {}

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
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // Keep the name well inside NAME_MAX whatever the target's length.
    if (base.size() > 100)
        base.resize(100);

    static std::mt19937_64 rng{std::random_device{}() ^ static_cast<unsigned long>(getpid())};
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tag;
        for (int i = 0; i < 8; ++i)
            tag += alnum[rng() % (sizeof(alnum) - 1)];
        std::string name = dir + "." + base + ".tmp-" + tag;
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = name;
            cleanupSlot_ = signal_cleanup::track(temp_);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool PendingFile::close()
{
    if (fd_ < 0)
        return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool PendingFile::commit()
{
    if (temp_.empty() || committed_)
        return false;
    if (!close())
        return false;
    if (direct_) {
        committed_ = true;
        return true;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    committed_ = true;
    // Only now: until the rename a signal must still remove the temporary.
    signal_cleanup::release(cleanupSlot_);
    cleanupSlot_ = -1;
    return true;
}

void PendingFile::discard()
{
    close();
    if (!temp_.empty() && !committed_ && !direct_)
        ::unlink(temp_.c_str());
    signal_cleanup::release(cleanupSlot_);
    cleanupSlot_ = -1;
    temp_.clear();
}
