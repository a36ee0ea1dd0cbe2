#pragma once
// The exclusive lock on "host.lock" that keeps a second engine off a data directory.

#include "FBCore/FileLock.hpp"

#include <filesystem>

namespace fb {

class WriterLock : public FileLock {
public:
    /// Takes the lock without waiting; throws a HostError when the file cannot be opened or is locked.
    explicit WriterLock(const std::filesystem::path& directory);
};

} // namespace fb
