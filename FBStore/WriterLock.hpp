#pragma once
// The exclusive lock on "host.lock" that keeps a second engine off a data directory.

#include <filesystem>

namespace fb {

class WriterLock {
public:
    /// Takes the lock without waiting; throws a HostError when the file cannot be opened or is locked.
    explicit WriterLock(const std::filesystem::path& directory);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    int descriptor = -1;
};

} // namespace fb
