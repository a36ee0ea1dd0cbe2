#pragma once
// A folder under the system's temporary directory, removed with everything in it at the end of a test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fb::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fbagents-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
        path = std::filesystem::canonical(path).string();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// Writes (or, with `append`, adds to) a file below the folder, making its parent folders.
    std::string write(const std::string& relative, const std::string& text, bool append = false) const {
        auto file = std::filesystem::path(path) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, append ? std::ios::app | std::ios::binary : std::ios::binary) << text;
        return file.string();
    }

    std::string read(const std::string& relative) const {
        std::ifstream in(std::filesystem::path(path) / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string path;
};

} // namespace fb::testing
