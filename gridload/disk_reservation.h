#pragma once

#include <cstdint>
#include <string>

/// Disk space set aside for a file before HDF4 writes it, without changing its size, and
/// given back beyond the file's end once it is complete. HDF4 frees its stream twice when
/// the flush inside its last close fails, so a full disk must be met here, not there.
class DiskReservation {
public:
    DiskReservation() = default;
    ~DiskReservation();
    DiskReservation(const DiskReservation&) = delete;
    DiskReservation& operator=(const DiskReservation&) = delete;

    /// False only when the disk lacks room for `bytes`; a file system that cannot set space
    /// aside, or an output that is no regular file, goes on without a reservation.
    bool reserve(const std::string& path, std::int64_t bytes);
    /// Gives back the space reserved beyond the end of the file; false when it stays taken,
    /// which wastes room but does not harm the file.
    bool trim();

private:
    int fd_ = -1;
};
