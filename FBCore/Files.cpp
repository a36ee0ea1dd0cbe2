/*
 * Tests whether a file can be run, and replaces files through SafeFile.
 */
#include "Files.hpp"

#include "HostError.hpp"
#include "SafeFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace fb {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // Directories can pass the X_OK test too, hence the regular-file check.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void writeAtomically(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // Skipped when the folder could not be made, so the message gives that first error.
    if (!error) error = SafeFile::tryReplace(path, text, 0644);
    if (error) throw HostError("Could not write " + path.string() + ": " + error.message());
}

} // namespace fb
