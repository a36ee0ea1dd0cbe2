// Read-only answers: a task's diff, its check log and a project's repository information.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/Unicode.hpp"
#include "FBGit/GitDiff.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitRepository.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace fb {

namespace {

constexpr std::size_t fileLimit = 300;
constexpr std::size_t patchLimit = 160'000;
constexpr std::size_t totalLimit = 2'400'000;
constexpr std::int64_t logLimit = 400'000;
constexpr std::int64_t lowSpace = 2'000'000'000;
constexpr std::uint64_t markerLimit = 1 << 20;

/// The marker file's text; none when it is not a regular file within the cap, or is not UTF-8.
std::optional<std::string> readText(const std::filesystem::path& file) {
    std::optional<std::string> text = SafeFile::tryRead(file, markerLimit);
    if (!text || !unicode::isValidUTF8(*text)) return std::nullopt;
    return text;
}

/// The bytes without the tail of a character cut off at their start.
std::string_view fromCharacterStart(std::string_view bytes) {
    constexpr std::size_t longestTail = 3;
    std::size_t start = 0;
    while (start < std::min(bytes.size(), longestTail) &&
           (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
        ++start;
    return bytes.substr(start);
}

/// The check command a project's marker files suggest; `fallback` when none does.
std::string suggestedCheck(const std::filesystem::path& folder, const std::string& fallback) {
    std::error_code ignored;
    auto has = [&](const char* name) { return std::filesystem::exists(folder / name, ignored); };
    if (has("Package.swift")) return "swift test";
    if (has("Cargo.toml")) return "cargo test";
    if (has("go.mod")) return "go test ./...";
    if (has("package.json")) {
        auto text = readText(folder / "package.json");
        if (text && text->find("\"test\"") != std::string::npos) {
            if (has("pnpm-lock.yaml")) return "pnpm test";
            if (has("yarn.lock")) return "yarn test";
            if (has("bun.lockb")) return "bun test";
            return "npm test";
        }
    }
    if (has("pyproject.toml") || has("pytest.ini")) return "pytest";
    if (has("Makefile")) {
        auto text = readText(folder / "Makefile");
        return text && text->find("\ntest:") != std::string::npos ? "make test" : fallback;
    }
    return fallback;
}

} // namespace

asio::awaitable<DiffReply> Engine::diff(UUID id) {
    TaskRecord record = task(id);
    DiffReply reply;
    auto project = projects.find(record.projectID);
    if (project == projects.end() || record.baseSHA.empty()) co_return reply;
    reply.base = record.baseSHA;
    if (record.result && showsSavedResult(record.state)) {
        reply.head = record.result->head;
        std::string repo = project->second.path;
        // Two fixed commits: compared beside the Git queue, in the project's lane.
        reply.files = co_await git.beside(repo, [&] {
            return Git::diff(GitPlace(repo), record.baseSHA, reply.head, fileLimit, patchLimit, totalLimit);
        });
        co_return reply;
    }
    std::error_code ignored;
    if (record.worktree.empty() || !std::filesystem::exists(record.worktree, ignored)) co_return reply;
    reply.live = true;
    Worktree worktree{project->second.path, record.worktree, record.branch};
    // The worktree is staged on the queue into an index of its own, which is then compared beside it.
    Git::LiveIndex live = co_await git.run([&] { return Git::LiveIndex(worktree); });
    reply.files = co_await git.beside(
        worktree.repo, [&] { return Git::diff(live, record.baseSHA, fileLimit, patchLimit, totalLimit); });
    co_return reply;
}

std::string Engine::log(const UUID& id) const {
    std::optional<Verification> check;
    if (auto found = tasks.find(id); found != tasks.end()) {
        check = found->second.verification;
        if (!check && found->second.group) {
            auto group = groups.find(*found->second.group);
            if (group != groups.end()) {
                auto lead = group->second.lead();
                if (lead && lead->task == id) check = group->second.verification;
            }
        }
    }
    if (!check) return "";
    // The check ran a command that an agent may have changed: a FIFO or a link may stand where its log was.
    std::int64_t size = 0;
    std::string bytes;
    try {
        SafeFile file = SafeFile::open(check->logPath);
        size = static_cast<std::int64_t>(file.size());
        bytes = file.readAt(static_cast<std::uint64_t>(size >= logLimit ? size - logLimit : 0),
                            static_cast<std::size_t>(logLimit));
    } catch (const FileRefused&) {
        return check->tail;
    }
    // A cut into the file must not split a character into a replacement mark.
    std::string text = decodeUTF8(size > logLimit ? fromCharacterStart(bytes) : bytes);
    return size > logLimit ? "…\n" + text : text;
}

asio::awaitable<RepoInfo> Engine::repo(UUID id) {
    auto project = projects.find(id);
    if (project == projects.end()) throw HostError("That project no longer exists");
    std::string path = project->second.path;
    std::filesystem::path root = std::filesystem::path(expand(settings.worktreeRoot)).lexically_normal();
    co_return co_await git.run([&] {
        RepoInfo info = Git::info(GitPlace(path));
        try {
            info.warnings = Git::inspect(path).warnings;
        } catch (const std::exception&) {
            info.warnings.clear();
        }
        if (auto free = freeSpace(root); free && *free < lowSpace) {
            info.warnings.push_back("Only " + std::to_string(*free / 1'000'000) +
                                    " MB are free where worktrees are created. Each task needs room for a "
                                    "full checkout.");
        }
        info.suggestedCheck = suggestedCheck(path, info.suggestedCheck);
        return info;
    });
}

std::optional<std::int64_t> Engine::freeSpace(const std::filesystem::path& near) {
    std::filesystem::path place = near;
    std::error_code ignored;
    while (!std::filesystem::exists(place, ignored) && place != place.root_path() &&
           place.has_parent_path()) {
        place = place.parent_path();
    }
    struct statvfs stats {};
    if (statvfs(place.c_str(), &stats) != 0) return std::nullopt;
    return static_cast<std::int64_t>(stats.f_bavail) * static_cast<std::int64_t>(stats.f_frsize);
}

} // namespace fb
