/*
 * Moves a descriptor that landed on 0, 1 or 2 to 3 or higher.
 */
#include "ChildDescriptors.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fb {

int aboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Closing may change errno, so the error of a failed fcntl is kept across it.
    int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

int openNull() {
    return aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
}

} // namespace fb
