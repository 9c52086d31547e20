#pragma once

#include <string>

/// Exit status of a run whose outputs are complete and in place, but could not be synced to the
/// disk after they were moved there as --fsync asks: not a success (0), and not a failure that
/// left every target as it was (-1, 255).
const int UNSYNCED_STATUS = 1;

/// An output written under a unique temporary name beside its target and renamed onto
/// the target only when complete; removed on destruction unless committed. A reader of
/// the target thus sees the earlier file or the complete new one, never a partial one.
/// A target that exists and is no regular file (a device, a pipe) is written in place.
/// The temporary is also removed when a signal ends the process. Its writer holds a lock on
/// it for as long as it lives, which the kernel drops when the writer dies, however it dies:
/// the next output of the same target removes the temporaries of writers that are gone.
/// Temporaries of a target take the first free of a few fixed names (.NAME.tmp-00000000,
/// .NAME.tmp-00000001, ...), so that those left behind are found by their names, whatever else
/// the directory holds; only beyond them is a name drawn at random.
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
    /// Closes if needed and sends the temporary's data to the disk (fsync), so that a rename
    /// after it never leaves the target naming an empty or partial file, even after a power
    /// loss; false when it cannot.
    bool syncFile();
    /// Closes if needed and renames the temporary onto the target; with `durable`, after
    /// syncFile() where that has not been done. False when nothing was renamed: the target is
    /// as it was.
    bool commit(bool durable = false);
    /// After commit(durable): the rename reaches the disk (fsync of the target's directory), so
    /// that after a power loss the target holds the new file, not the earlier one again. False
    /// when the directory cannot be synced; the new file is in place all the same.
    bool syncDirectory() const;
    /// Removes the temporary file; the target stays as it was.
    void discard();

    /// Before commit(): gives the target's present file a second name, a temporary of the
    /// target like the others, so that the commit takes only the name from it. The earlier file
    /// stays whole and recoverable under that name (.NAME.tmp-XXXXXXXX/NAME) until dropEarlier(),
    /// and restoreEarlier() puts it back; a writer killed in between leaves it there, until the
    /// next writer of the target. The rename then need not free
    /// the earlier file's blocks, which takes milliseconds for a large file. True when there is
    /// nothing to keep; false when the file system cannot give a file a second name.
    bool keepEarlier();
    /// Puts the kept earlier file back onto the target (after a commit that must be undone);
    /// false when it cannot.
    bool restoreEarlier();
    /// Removes the kept earlier file's second name.
    void dropEarlier();

    const std::string& target() const { return target_; }
    const std::string& tempName() const { return temp_; }
    /// The second name of the earlier file while it is kept, "" otherwise.
    const std::string& earlierName() const { return earlier_; }

    /// For InPrivateDirectory: the private directory, open from create() until commit() or
    /// discard(); -1 otherwise.
    int directory() const { return kind_ == Kind::InPrivateDirectory ? lockFd_ : -1; }
    /// A descriptor of its own (the caller closes it) that shares the lock on the temporary,
    /// and keeps holding it after the commit, on the file then named as the target; -1 when
    /// there is none. A reader of the target learns from that lock that its writer still runs.
    int shareLock() const;

    /// What making a temporary's name gives: whether it was made (false: errno says why), and
    /// the descriptor that takes the lock on it (-1: errno says why).
    struct Made {
        bool made;
        int lockFd;
    };

private:
    enum class Claim { Held, Lost, Failed };
    bool createIn(const std::string& dir, const std::string& base);
    /// Makes the entry `entry` with `make` and locks it; Lost when the name is another's, or
    /// the entry was removed or replaced before its lock was taken.
    template <typename Make>
    Claim claim(const std::string& entry, Make make, int& lockFd);
    /// Takes the first of the target's temporary names that is free with `make`, after removing
    /// each one whose writer is gone; the name in `entry`.
    template <typename Make>
    Claim takeName(Make make, std::string& entry, int& lockFd);

    std::string target_;
    Kind kind_;
    std::string temp_;
    std::string privateDir_;   ///< the directory holding temp_, for InPrivateDirectory
    std::string prefix_;       ///< what the target's temporaries begin with, directory included
    std::string base_;         ///< the target's name without its directory
    std::string earlier_;      ///< the earlier file's second name while it is kept
    std::string earlierDir_;   ///< the private directory holding earlier_
    int fd_ = -1;
    int lockFd_ = -1;          ///< holds the lock on the temporary (the file, or its directory)
    int earlierLockFd_ = -1;   ///< holds the lock on earlierDir_
    bool committed_ = false;
    bool synced_ = false;
    bool direct_ = false;
    int cleanupSlot_ = -1;
};
