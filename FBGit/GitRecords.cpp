#include "FBGit/GitRecords.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBGit/GitOutput.hpp"

#include <optional>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pointerLimit = 4096;

/// The common Git folder of the repository whose top folder is `folder`: its ".git" folder, or for a
/// linked worktree where the record its ".git" file points at says.
std::optional<fs::path> commonFolderOf(const fs::path& folder) {
    std::error_code error;
    fs::path dotGit = folder / ".git";
    fs::file_type type = fs::symlink_status(dotGit, error).type();
    if (type == fs::file_type::directory) return dotGit;
    if (type != fs::file_type::regular) return std::nullopt;
    auto pointer = SafeFile::tryRead(dotGit, pointerLimit);
    if (!pointer || !trim(*pointer).starts_with("gitdir: ")) return std::nullopt;
    fs::path record = fs::path(trim(*pointer).substr(8));
    if (record.is_relative()) record = folder / record;
    auto common = SafeFile::tryRead(record / "commondir", pointerLimit);
    if (!common) return record;
    fs::path path(trim(*common));
    return path.is_relative() ? record / path : path;
}

bool plain(fs::file_type type) {
    return type == fs::file_type::regular || type == fs::file_type::directory;
}

} // namespace

void checkGitFolder(const fs::path& folder) {
    auto refuse = [](const fs::path& path) {
        return HostError("A file Git reads in this repository is a link or a special file, so Fern Bright "
                         "runs no git in it: " +
                         path.string());
    };
    std::error_code error;
    fs::file_type top = fs::symlink_status(folder, error).type();
    if (top == fs::file_type::not_found || top == fs::file_type::none) return;
    if (!plain(top)) throw refuse(folder);
    // The iterator does not follow links to folders; a folder it cannot read is left to git's own error.
    for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        fs::file_type type = entry->symlink_status(statusError).type();
        if (!statusError && !plain(type) && type != fs::file_type::not_found) throw refuse(entry->path());
    }
}

void checkWorktreeFolders(const std::string& folder) {
    auto common = commonFolderOf(folder);
    if (!common) return;
    checkGitFolder(*common / "worktrees");
}

} // namespace fb::Git
