#include "Files.hpp"

#include "HostError.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace fb {

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void writeAtomically(const std::filesystem::path& path, const std::string& text) {
    auto fail = [&](std::error_code error) {
        throw HostError("Could not write " + path.string() + ": " + error.message());
    };
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) fail(error);
    // Two writers of one file, in this process or another, never share a temporary.
    static std::atomic<unsigned> serial{0};
    auto temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    {
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            const std::error_code reason(errno ? errno : EIO, std::generic_category());
            std::filesystem::remove(temporary, error);
            fail(reason);
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        const auto reason = error;
        std::filesystem::remove(temporary, error);
        fail(reason);
    }
}

} // namespace fb
