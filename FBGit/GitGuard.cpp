#include "FBGit/GitGuard.hpp"

#include "FBGit/GitOutput.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pointerLimit = 4096;

/// The text of a small regular file (never a link, a pipe or a device), trimmed; nothing when unreadable.
std::optional<std::string> readPointer(const fs::path& file) {
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::regular) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    std::string text(pointerLimit, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (stream.bad() || !stream.eof()) return std::nullopt;
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return trim(text);
}

std::optional<fs::path> resolved(const fs::path& base, const std::string& target) {
    std::error_code error;
    fs::path path = fs::canonical(fs::path(target).is_absolute() ? fs::path(target) : base / target, error);
    if (error) return std::nullopt;
    return path;
}

bool pointsHome(const Worktree& worktree) {
    std::error_code error;
    fs::path common = fs::canonical(
        must({"rev-parse", "--path-format=absolute", "--git-common-dir"}, GitPlace(worktree.repo)), error);
    if (error) return false;

    fs::path folder(worktree.path);
    auto pointer = readPointer(folder / ".git");
    if (!pointer || !pointer->starts_with("gitdir: ")) return false;
    auto record = resolved(folder, pointer->substr(8));
    if (!record || record->parent_path() != common / "worktrees") return false;

    auto commonLink = readPointer(*record / "commondir");
    if (!commonLink || resolved(*record, *commonLink) != common) return false;

    return readPointer(*record / "HEAD") == "ref: refs/heads/" + worktree.branch;
}

} // namespace

GitPlace enter(const Worktree& worktree) {
    if (!pointsHome(worktree))
        throw HostError("This worktree no longer points at its repository and branch: " + worktree.path);
    return GitPlace(worktree.path, true);
}

} // namespace fb::Git
