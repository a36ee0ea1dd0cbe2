/*
 * Locks a data directory by giving FileLock the path of host.lock and its error messages.
 */
#include "WriterLock.hpp"

namespace fb {

WriterLock::WriterLock(const std::filesystem::path& directory)
    : FileLock(directory / "host.lock", "Could not open the Host lock file",
               "Another Fern Bright Host is already using this data directory") {}

} // namespace fb
