#include "in_directory.h"

#include <fcntl.h>
#include <unistd.h>

InDirectory::InDirectory(int dir)
{
    // O_PATH: the way back needs no permission to read the directory.
    previous_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    entered_ = previous_ >= 0 && dir >= 0 && ::fchdir(dir) == 0;
}

InDirectory::~InDirectory()
{
    // The way back fails only for a directory that cannot be searched, where no relative name
    // of the run could be found anyway.
    if (entered_ && ::fchdir(previous_) != 0)
        entered_ = false;
    if (previous_ >= 0)
        ::close(previous_);
}
