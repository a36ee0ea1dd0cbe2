/*
 * Creates folders and files with owner-only modes, which apply only at creation: what already
 * exists keeps its mode and contents.
 */
#include "PrivateFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fb {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void failed(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

} // namespace

void createPrivateDirectory(const fs::path& directory) {
    std::error_code error;
    if (fs::is_directory(directory, error)) return;
    auto parent = directory.parent_path();
    // Parents come first, because mkdir makes one level only.
    if (!parent.empty() && parent != directory) createPrivateDirectory(parent);
    // Another process may create the folder after the check above; that counts as success if it is
    // a directory.
    if (::mkdir(directory.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(directory, error)))
        failed("cannot create directory", directory);
}

void createPrivateFile(const fs::path& file) noexcept {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

} // namespace fb
