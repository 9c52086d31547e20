/*
 * Reserves space with fallocate, keeping the file's size, and holds the descriptor until
 * destruction so that trim() can truncate to the current size and drop the reservation.
 */
#include "disk_reservation.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DiskReservation::~DiskReservation()
{
    if (fd_ != -1)
        ::close(fd_);
}

bool DiskReservation::reserve(const std::string& path, std::int64_t bytes)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st;
    // A file that cannot be opened or examined, or is not regular, gets no reservation, yet the
    // call succeeds.
    if (fd_ == -1 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0)
        return true;
    return errno != ENOSPC && errno != EDQUOT;
}

bool DiskReservation::trim()
{
    struct stat st;
    return fd_ == -1 ||
           (::fstat(fd_, &st) == 0 && (!S_ISREG(st.st_mode) || ::ftruncate(fd_, st.st_size) == 0));
}
