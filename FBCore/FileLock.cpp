/*
 * Ties an exclusive, non-blocking flock to an open descriptor, so closing it gives up the lock.
 */
#include "FileLock.hpp"

#include "HostError.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fb {

FileLock::FileLock(const std::filesystem::path& file, const std::string& cannotOpen,
                   const std::string& held) {
    descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) throw HostError(cannotOpen);
    // The destructor does not run when a constructor throws, so this path closes the descriptor.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        throw HostError(held);
    }
}

FileLock::~FileLock() {
    ::close(descriptor);
}

} // namespace fb
