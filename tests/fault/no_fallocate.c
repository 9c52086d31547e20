// Preloaded into a program under test: fallocate behaves as on a file system that cannot
// set space aside, so that the program goes on without a reservation.
#include <errno.h>
#include <sys/types.h>

int fallocate(int fd, int mode, off_t offset, off_t len)
{
    (void)fd, (void)mode, (void)offset, (void)len;
    errno = EOPNOTSUPP;
    return -1;
}

int fallocate64(int fd, int mode, off_t offset, off_t len)
{
    return fallocate(fd, mode, offset, len);
}
