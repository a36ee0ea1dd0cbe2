#pragma once
// A fresh folder for a test, and the user's home moved into one.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace fb::test {

/// A fresh folder under the system's temporary folder (or `parent`), removed with its contents at the end.
/// The helpers give paths as text, the form the code under test takes.
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "fbtest-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// The path of `relative` below the folder.
    std::string operator/(const std::string& relative) const { return (path / relative).string(); }

    /// Writes (or, with `append`, adds to) a file below the folder, making its parent folders; its path.
    std::string write(const std::string& relative, const std::string& text, bool append = false) const {
        auto file = path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, append ? std::ios::app | std::ios::binary : std::ios::binary) << text;
        return file.string();
    }

    std::string read(const std::string& relative) const {
        std::ifstream in(path / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    /// Writes an executable /bin/sh script below the folder; its path.
    std::string script(const std::string& name, const std::string& body) const {
        std::string file = write(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(file, std::filesystem::perms(0755));
        return file;
    }

    std::filesystem::path path;
};

/// Gives the process a home of its own below `root`: HOME (made), XDG_CONFIG_HOME and XDG_DATA_HOME point
/// there, and git reads no system-wide config.
inline void isolateHome(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
}

} // namespace fb::test
