#pragma once

#include <string>

/// An output written under a unique temporary name beside its target and renamed onto
/// the target only when complete; removed on destruction unless committed. A reader of
/// the target thus sees the earlier file or the complete new one, never a partial one.
/// A target that exists and is no regular file (a device, a pipe) is written in place.
/// The temporary is also removed when a terminating or fatal signal ends the process.
class PendingFile {
public:
    explicit PendingFile(std::string target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    /// Creates the temporary file (mode 0666 less the umask).
    bool create();
    /// Descriptor of the temporary file, open for writing from create() until close().
    int fd() const { return fd_; }
    /// Closes the descriptor; false when the close reported a failed write.
    bool close();
    /// Closes if needed and renames the temporary onto the target.
    bool commit();
    /// Removes the temporary file; the target stays as it was.
    void discard();

    const std::string& target() const { return target_; }
    const std::string& tempName() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
    bool direct_ = false;
    int cleanupSlot_ = -1;
};
