#include "FBGit/GitGuard.hpp"

#include "FBGit/GitOutput.hpp"
#include "FBGit/GitRecords.hpp"

#include "FBCore/SafeFile.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pointerLimit = 4096;
constexpr std::size_t settingsLimit = 65536;

/// What `git worktree add` copies from a sparse checkout into a new worktree's own settings; none of it
/// names a program.
const std::vector<std::string> sparseSettings = {"core.sparsecheckout", "core.sparsecheckoutcone",
                                                 "index.sparse"};

/// The text of a small regular file (never a link, a pipe or a device), trimmed; nothing when unreadable.
std::optional<std::string> readPointer(const fs::path& file) {
    auto text = SafeFile::tryRead(file, pointerLimit);
    if (!text) return std::nullopt;
    return trim(*text);
}

std::optional<fs::path> resolved(const fs::path& base, const std::string& target) {
    std::error_code error;
    fs::path path = fs::canonical(fs::path(target).is_absolute() ? fs::path(target) : base / target, error);
    if (error) return std::nullopt;
    return path;
}

/// The worktree's record in the repository's worktree records, when its pointers lead there and back.
std::optional<fs::path> recordOf(const Worktree& worktree) {
    std::error_code error;
    fs::path common = fs::canonical(
        must({"rev-parse", "--path-format=absolute", "--git-common-dir"}, GitPlace(worktree.repo)), error);
    if (error) return std::nullopt;

    fs::path folder(worktree.path);
    auto pointer = readPointer(folder / ".git");
    if (!pointer || !pointer->starts_with("gitdir: ")) return std::nullopt;
    auto record = resolved(folder, pointer->substr(8));
    if (!record || record->parent_path() != common / "worktrees") return std::nullopt;

    auto commonLink = readPointer(*record / "commondir");
    if (!commonLink || resolved(*record, *commonLink) != common) return std::nullopt;
    return record;
}

/// The text of a regular file of at most `limit` bytes, read through the safe opener; nothing when it is
/// missing, and "" flagged by `refused` when it is anything else.
std::optional<std::string> readSmallFile(const fs::path& file, std::size_t limit, bool& refused) {
    try {
        return SafeFile::read(file, limit);
    } catch (const FileRefused& error) {
        refused = error.why != FileRefusal::missing;
        return refused ? std::optional<std::string>("") : std::nullopt;
    }
}

/// A worktree's own settings (config.worktree, read by git when the repository turns them on) are written
/// where the agent may write, so they may hold only the sparse-checkout switches.
bool ownSettingsAreHarmless(const fs::path& record) {
    bool refused = false;
    auto text = readSmallFile(record / "config.worktree", settingsLimit, refused);
    if (refused) return false;
    if (!text) return true;
    ProcessOutput listed = run({"config", "--file", "-", "--name-only", "--list"}, GitPlace("/", true), {},
                               defaultTimeout, Bytes(text->begin(), text->end()));
    if (!listed.ok()) return false;
    auto names = pieces(listed.text(), '\n');
    return std::all_of(names.begin(), names.end(), [](const std::string& name) {
        return std::find(sparseSettings.begin(), sparseSettings.end(), name) != sparseSettings.end();
    });
}

/// The first of the files git opens to read ignore rules and attributes that is not a plain file; none
/// when all are plain or missing. A pipe or socket there would hold git in its open(); git does not follow
/// links to the worktree's own ones.
std::optional<fs::path> specialReadFile(const fs::path& worktree, const fs::path& common) {
    auto plain = [](const fs::path& file, bool followsLinks) {
        std::error_code error;
        fs::file_status status = followsLinks ? fs::status(file, error) : fs::symlink_status(file, error);
        fs::file_type type = status.type();
        return type == fs::file_type::not_found || type == fs::file_type::regular ||
               (!followsLinks && type == fs::file_type::symlink);
    };
    for (const fs::path& file : {worktree / ".gitattributes", worktree / ".gitignore"})
        if (!plain(file, false)) return file;
    for (const fs::path& file : {common / "info" / "attributes", common / "info" / "exclude"})
        if (!plain(file, true)) return file;
    return std::nullopt;
}

} // namespace

GitPlace enter(const Worktree& worktree) {
    auto record = recordOf(worktree);
    HostError moved("This worktree no longer points at its repository and branch: " + worktree.path);
    if (!record) throw moved;
    // Its own Git folder (the record) is the agent's to write but for its pointers, which the cage pins.
    checkGitFolder(*record);
    if (readPointer(*record / "HEAD") != "ref: refs/heads/" + worktree.branch) throw moved;
    if (auto special = specialReadFile(worktree.path, record->parent_path().parent_path()))
        throw HostError("A file Git reads in this worktree is a pipe or another special file, so Fern Bright "
                        "runs no git in it: " +
                        special->string());
    if (!ownSettingsAreHarmless(*record))
        throw HostError("This worktree has Git settings of its own that could run programs, so Fern Bright "
                        "runs no git in it: " +
                        worktree.path);
    return GitPlace(worktree.path, true);
}

} // namespace fb::Git
