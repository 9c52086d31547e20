#pragma once

#include <string>

/// An output written under a unique temporary name beside its target and renamed onto
/// the target only when complete; removed on destruction unless committed. A reader of
/// the target thus sees the earlier file or the complete new one, never a partial one.
/// A target that exists and is no regular file (a device, a pipe) is written in place.
/// The temporary is also removed when a signal ends the process. Its writer holds a lock on
/// it for as long as it lives, which the kernel drops when the writer dies, however it dies:
/// the next output of the same target removes the temporaries of writers that are gone.
class PendingFile {
public:
    /// Where the temporary lies.
    enum class Kind {
        /// A hidden file beside the target, .NAME.tmp-XXXXXXXX.
        Beside,
        /// A file named as the target inside a hidden private directory beside it,
        /// .NAME.tmp-XXXXXXXX/NAME: for writers that record the name they create a file under.
        InPrivateDirectory,
    };

    explicit PendingFile(std::string target, Kind kind = Kind::Beside);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    /// Removes the abandoned temporaries of the target and creates the temporary file (mode
    /// 0666 less the umask). A target of the kind InPrivateDirectory must not exist as
    /// anything but a regular file.
    bool create();
    /// Descriptor of the temporary file, open for writing from create() until close().
    int fd() const { return fd_; }
    /// Closes the descriptor; false when the close reported a failed write.
    bool close();
    /// Closes if needed and renames the temporary onto the target. With `durable`, the file
    /// reaches the disk before the rename, and the rename after it (fsync of the file, then of
    /// its directory): after a power loss the target holds the earlier file or the new one,
    /// never an empty or partial one. False when the rename, or a sync after it, failed.
    bool commit(bool durable = false);
    /// Removes the temporary file; the target stays as it was.
    void discard();

    const std::string& target() const { return target_; }
    const std::string& tempName() const { return temp_; }

    /// For InPrivateDirectory: the private directory, open from create() until commit() or
    /// discard(); -1 otherwise.
    int directory() const { return kind_ == Kind::InPrivateDirectory ? lockFd_ : -1; }

private:
    enum class Claim { Held, Lost, Failed };
    bool createIn(const std::string& dir, const std::string& base);
    /// Locks the entry just made for this temporary.
    Claim claim(const std::string& entry);

    std::string target_;
    Kind kind_;
    std::string temp_;
    std::string privateDir_;   ///< the directory holding temp_, for InPrivateDirectory
    int fd_ = -1;
    int lockFd_ = -1;          ///< holds the lock on the temporary (the file, or its directory)
    bool committed_ = false;
    bool direct_ = false;
    int cleanupSlot_ = -1;
};
