#include "FBGit/GitRecords.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBGit/GitOutput.hpp"

#include <optional>
#include <string_view>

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

/// What git reads in a worktree's Git folder, parents before what they hold: its pointers, HEAD and index
/// (git reads those of every worktree to list them), the state of a rebase or bisect there (read to learn
/// which branches are busy), and what a commit, merge or cherry-pick in the worktree itself reads.
constexpr std::string_view readByGit[] = {"HEAD",
                                          "ORIG_HEAD",
                                          "AUTO_MERGE",
                                          "FETCH_HEAD",
                                          "commondir",
                                          "gitdir",
                                          "locked",
                                          "index",
                                          "config.worktree",
                                          "COMMIT_EDITMSG",
                                          "MERGE_HEAD",
                                          "MERGE_MSG",
                                          "MERGE_MODE",
                                          "MERGE_RR",
                                          "MERGE_AUTOSTASH",
                                          "SQUASH_MSG",
                                          "CHERRY_PICK_HEAD",
                                          "REVERT_HEAD",
                                          "BISECT_LOG",
                                          "BISECT_START",
                                          "logs",
                                          "logs/HEAD",
                                          "logs/ORIG_HEAD",
                                          "sequencer",
                                          "sequencer/todo",
                                          "sequencer/head",
                                          "rebase-merge",
                                          "rebase-merge/head-name",
                                          "rebase-merge/onto",
                                          "rebase-merge/update-refs",
                                          "rebase-merge/interactive",
                                          "rebase-apply",
                                          "rebase-apply/head-name",
                                          "rebase-apply/onto",
                                          "rebase-apply/applying",
                                          "info",
                                          "info/sparse-checkout"};

bool plain(fs::file_type type) {
    return type == fs::file_type::regular || type == fs::file_type::directory;
}

/// The worktree a Git folder belongs to, as its "gitdir" pointer says; the folder itself when unreadable.
std::string worktreeOf(const fs::path& folder) {
    auto pointer = SafeFile::tryRead(folder / "gitdir", pointerLimit);
    if (!pointer || trim(*pointer).empty()) return folder.string();
    return fs::path(trim(*pointer)).parent_path().string();
}

GitFolderRefused refused(const fs::path& file, const fs::path& folder) {
    return GitFolderRefused("A file Git reads in this repository is a link or a special file, so Fern Bright "
                            "runs no git in it: " +
                            file.string() + ". Delete the task whose worktree is " + worktreeOf(folder) +
                            ", with its worktree, or remove that file.");
}

} // namespace

void checkGitFolder(const fs::path& folder) {
    std::error_code error;
    fs::file_type top = fs::symlink_status(folder, error).type();
    if (top == fs::file_type::not_found || top == fs::file_type::none) return;
    if (top != fs::file_type::directory) throw refused(folder, folder);
    for (std::string_view entry : readByGit) {
        fs::path file = folder / entry;
        fs::file_type type = fs::symlink_status(file, error).type();
        if (!error && !plain(type)) throw refused(file, folder);
    }
}

void checkWorktreeFolders(const std::string& folder) {
    auto records = worktreeRecords(folder);
    if (!records) return;
    std::error_code error;
    fs::file_type type = fs::symlink_status(*records, error).type();
    if (type == fs::file_type::not_found || type == fs::file_type::none) return;
    if (type != fs::file_type::directory) throw refused(*records, *records);
    // Each worktree's folder, one level down; git takes what is not a folder for no worktree.
    for (fs::directory_iterator entry(*records, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        fs::file_type kind = entry->symlink_status(statusError).type();
        if (statusError || kind == fs::file_type::regular) continue;
        if (kind != fs::file_type::directory) throw refused(entry->path(), entry->path());
        checkGitFolder(entry->path());
    }
}

std::optional<fs::path> worktreeRecords(const std::string& folder) {
    auto common = commonFolderOf(folder);
    if (!common) return std::nullopt;
    return *common / "worktrees";
}

} // namespace fb::Git
