#include "WriterLock.hpp"

#include "FBCore/HostError.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fb {

WriterLock::WriterLock(const std::filesystem::path& directory) {
    auto file = directory / "host.lock";
    descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) throw HostError("Could not open the Host lock file");
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        throw HostError("Another Fern Bright Host is already using this data directory");
    }
}

WriterLock::~WriterLock() {
    ::close(descriptor);
}

} // namespace fb
