#pragma once
// An exclusive flock(2) on a file, held for the object's life: one owner of a data directory or a socket.

#include <filesystem>
#include <string>

namespace fb {

class FileLock {
public:
    /// Takes the lock on `file` (made 0600 when missing) without waiting; throws HostError with
    /// `cannotOpen` when the file cannot be opened and with `held` when another process holds the lock.
    FileLock(const std::filesystem::path& file, const std::string& cannotOpen, const std::string& held);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int descriptor = -1;
};

} // namespace fb
