#include "DemoFiles.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace fb {

namespace fs = std::filesystem;

namespace {

/// The most of a file the demo adds to.
constexpr std::uint64_t appendLimit = 1 << 20;

} // namespace

std::optional<std::string> demoTarget(const std::string& directory, const std::string& path) {
    if (path.empty() || path.front() == '/') return std::nullopt;
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');)
        if (part == "..") return std::nullopt;
    std::error_code error;
    auto root = fs::canonical(directory, error);
    if (error) return std::nullopt;
    // A symbolic link inside the worktree may point anywhere; what counts is where the write lands,
    // also through a link whose target does not exist yet.
    auto target = fs::weakly_canonical(root / path, error);
    std::error_code missing; // a path that does not exist yet is no link
    for (int hops = 0; !error && hops < 40 && fs::is_symlink(fs::symlink_status(target, missing)); ++hops)
        target = fs::weakly_canonical(target.parent_path() / fs::read_symlink(target, error), error);
    if (error) return std::nullopt;
    auto relative = target.lexically_relative(root);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return target.string();
}

std::string demoDiff(const std::string& path, const std::string& content) {
    std::string diff = "\u2500\u2500 " + path + "\n+";
    for (char c : content)
        diff += c == '\n' ? std::string("\n+") : std::string(1, c);
    return diff;
}

void writeDemoFile(const std::string& target, const std::string& content, bool append) {
    fs::path file(target);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        throw HostError("Could not create the folder " + file.parent_path().string() + ": " +
                        error.message());
    std::string text;
    if (append) {
        // The worktree is the agent's: what is there may be a FIFO or a huge file planted meanwhile.
        try {
            text = SafeFile::read(file, appendLimit);
        } catch (const FileRefused& refused) {
            if (refused.why != FileRefusal::missing) throw;
        }
    }
    text += content;
    // A rewrite keeps the file's mode: an executable script stays one, or merging would bring the change.
    unsigned mode = 0644;
    if (struct stat existing; ::lstat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        mode = existing.st_mode & 07777;
    if (std::error_code failed = SafeFile::tryReplace(file, text, mode))
        throw HostError("Could not write " + file.string() + ": " + failed.message());
}

} // namespace fb
