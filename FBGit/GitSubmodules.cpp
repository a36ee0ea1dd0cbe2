#include "FBGit/GitSubmodules.hpp"

#include "FBCore/OpenedFolder.hpp"
#include "FBCore/SafeFile.hpp"
#include "FBGit/GitOutput.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

/// More listing than this is taken for a change rather than held; an index as large is not copied.
constexpr std::size_t listingLimit = std::size_t(64) << 20;
/// The most of a ".git" pointer file or of ignore rules read.
constexpr std::uint64_t smallFileLimit = std::uint64_t(1) << 20;
/// Set in an index entry's flags for a file sparse checkout leaves out of the worktree.
constexpr std::uint32_t skipWorktree = std::uint32_t(1) << 30;
/// The mode of a submodule's entry.
constexpr unsigned gitlinkMode = 0160000;

void mustWithInput(const std::vector<std::string>& arguments, const GitPlace& place, const Environment& extra,
                   const std::string& input) {
    ProcessOutput output = run(arguments, place, extra, defaultTimeout, Bytes(input.begin(), input.end()));
    if (!output.ok()) throw failure(arguments.front(), output);
}

/// One entry of "ls-files --stage --debug -z": "<mode> <id> <stage>\t<path>\0", then five lines of its
/// stat data.
struct Entry {
    std::string path;
    unsigned mode = 0, stage = 0;
    std::uint32_t ctime = 0, ctimeNanos = 0, mtime = 0, mtimeNanos = 0, size = 0, flags = 0;
};

std::vector<Entry> entries(std::string_view listing, bool& malformed) {
    std::vector<Entry> found;
    while (!listing.empty()) {
        Entry entry;
        auto end = listing.find('\0');
        std::string head(listing.substr(0, end));
        auto tab = head.find('\t');
        std::size_t block = end;
        for (int line = 0; line < 5 && block != std::string_view::npos; ++line)
            block = listing.find('\n', block + 1);
        if (end == std::string_view::npos || tab == std::string::npos || block == std::string_view::npos ||
            std::sscanf(head.c_str(), "%o %*s %u", &entry.mode, &entry.stage) != 2) {
            malformed = true;
            return found;
        }
        std::string stat(listing.substr(end + 1, block - end));
        if (std::sscanf(stat.c_str(),
                        " ctime: %u:%u mtime: %u:%u dev: %*u ino: %*u uid: %*u gid: %*u size: %u flags: %x",
                        &entry.ctime, &entry.ctimeNanos, &entry.mtime, &entry.mtimeNanos, &entry.size,
                        &entry.flags) != 6) {
            malformed = true;
            return found;
        }
        entry.path = head.substr(tab + 1);
        found.push_back(std::move(entry));
        listing.remove_prefix(block + 1);
    }
    return found;
}

/// Git's own test of a tracked file against its index entry, without its look at the content of a file
/// whose times match the index's own (git reads that one through its filters; here it counts as unchanged).
/// Nanoseconds are compared when the index holds them.
bool differs(const fs::path& folder, const Entry& entry) {
    if (entry.stage != 0) return true;
    if (entry.mode == gitlinkMode || (entry.flags & skipWorktree) != 0) return false;
    struct stat now {};
    if (::lstat((folder / entry.path).c_str(), &now) != 0) return true;
    auto time = [](const timespec& at, std::uint32_t seconds, std::uint32_t nanos) {
        return static_cast<std::uint32_t>(at.tv_sec) != seconds ||
               (nanos != 0 && static_cast<std::uint32_t>(at.tv_nsec) != nanos);
    };
    return (entry.mode & S_IFMT) != (now.st_mode & S_IFMT) ||
           (S_ISREG(now.st_mode) && (entry.mode & S_IXUSR) != (now.st_mode & S_IXUSR)) ||
           static_cast<std::uint32_t>(now.st_size) != entry.size ||
           time(now.st_mtim, entry.mtime, entry.mtimeNanos) ||
           time(now.st_ctim, entry.ctime, entry.ctimeNanos);
}

/// The Git folder of the checked-out repository at `folder`: its ".git" folder, or where its ".git" file
/// points. None when neither can be read.
std::optional<fs::path> gitFolderOf(const fs::path& folder) {
    fs::path dotGit = folder / ".git";
    std::error_code error;
    fs::file_status status = fs::symlink_status(dotGit, error);
    if (fs::is_directory(status)) return dotGit;
    if (!fs::is_regular_file(status)) return std::nullopt;
    std::optional<std::string> pointer = SafeFile::tryRead(dotGit, smallFileLimit);
    return pointer ? pointedFolder(*pointer, folder) : std::nullopt;
}

/// A folder of the engine's own, removed with everything in it.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "fernbright-inside-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw HostError("No scratch folder: " + std::error_code(errno, std::system_category()).message());
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    fs::path path;
};

/// An empty repository of the engine's own whose work tree is the checked-out repository at `folder`, with
/// copies of that repository's index and ignore rules (read as plain files, never through a link or from a
/// pipe). The repository's own settings, hooks and objects are never read: git there runs none of the
/// programs they name and fetches nothing.
struct Beside {
    Beside(const fs::path& folder, const fs::path& gitFolder) {
        GitPlace scratchPlace(scratch.path.string(), true);
        must({"init", "-q", "--template=", "--initial-branch=main", "--", scratch.path.string()},
             scratchPlace);
        fs::path own = scratch.path / ".git";
        try {
            SafeFile::create(own / "index", SafeFile::read(gitFolder / "index", listingLimit), 0600);
        } catch (const FileRefused& refused) {
            // No index: every file is new.
            if (refused.why != FileRefusal::missing) throw;
        }
        if (auto rules = SafeFile::tryRead(gitFolder / "info" / "exclude", smallFileLimit)) {
            fs::create_directories(own / "info");
            SafeFile::create(own / "info" / "exclude", *rules, 0600);
        }
        environment = {{"GIT_DIR", own.string()}, {"GIT_WORK_TREE", folder.string()}};
    }

    ProcessOutput run(const std::vector<std::string>& arguments, std::size_t kept) const {
        using Bound = Subprocess::OutputBound;
        return Git::run(arguments, GitPlace(scratch.path.string(), true), environment, defaultTimeout,
                        std::nullopt, Bound{Bound::Keep::head, kept});
    }

    Scratch scratch;
    Environment environment;
};

} // namespace

std::vector<std::string> gitlinks(const GitPlace& place, const Environment& extra) {
    std::set<std::string> paths;
    for (const std::string& entry : pieces(mustExact({"ls-files", "--stage", "-z"}, place, extra), '\0')) {
        auto tab = entry.find('\t');
        if (entry.starts_with("160000 ") && tab != std::string::npos) paths.insert(entry.substr(tab + 1));
    }
    return {paths.begin(), paths.end()};
}

void stageAll(const GitPlace& place, const Environment& extra, const Staging& staging,
              const std::vector<std::string>* listed) {
    std::vector<std::string> submodules = listed ? *listed : gitlinks(place, extra);
    // Only exclusions: the whole tree but for them.
    std::string excluded, paths;
    for (const std::string& path : submodules) {
        excluded += ":(exclude,literal)" + path + '\0';
        paths += path + '\0';
    }
    for (const std::string& path : staging.leftOut)
        excluded += ":(exclude,literal)" + path + '\0';
    std::vector<std::string> add = {"add", "-A"};
    std::optional<Bytes> input;
    if (!excluded.empty()) {
        add.insert(add.end(), {"--pathspec-from-file=-", "--pathspec-file-nul"});
        input = Bytes(excluded.begin(), excluded.end());
    }
    ProcessOutput added = run(add, place, extra, staging.timeout, input);
    if (!added.ok()) throw failure("add", added);
    if (!submodules.empty())
        mustWithInput({"update-index", "--add", "--remove", "-z", "--stdin"}, place, extra, paths);
}

Options::NamedValues ignoringSubmodules(const GitPlace& place) {
    std::set<std::string> names;
    for (const auto& source : {std::pair("--file", ".gitmodules"), std::pair("--blob", ":.gitmodules"),
                               std::pair("--blob", "HEAD:.gitmodules")}) {
        ProcessOutput listed = run(
            {"config", source.first, source.second, "--no-includes", "--name-only", "--list", "-z"}, place);
        if (!listed.ok()) continue;
        // "submodule.<name>.<key>", the name as it is.
        for (const std::string& key : pieces(printed(listed), '\0')) {
            auto dot = key.rfind('.');
            if (key.starts_with("submodule.") && dot > 10) names.insert(key.substr(10, dot - 10));
        }
    }
    Options::NamedValues settings;
    for (const std::string& name : names)
        settings.emplace_back("submodule." + name + ".ignore", "all");
    return settings;
}

bool changedInside(const fs::path& folder) {
    std::optional<fs::path> gitFolder = gitFolderOf(folder);
    if (!gitFolder) return true;
    try {
        Beside beside(folder, *gitFolder);
        // One byte of the list of new files is enough; git is stopped there.
        ProcessOutput added = beside.run({"ls-files", "-z", "--others", "--exclude-standard"}, 1);
        if (!added.stdout.empty() || !added.ok()) return true;
        ProcessOutput tracked = beside.run({"ls-files", "-z", "--stage", "--debug"}, listingLimit);
        if (!tracked.ok() || tracked.stdout.size() >= listingLimit) return true;
        bool malformed = false;
        for (const Entry& entry : entries(printed(tracked), malformed))
            if (differs(folder, entry)) return true;
        return malformed;
    } catch (const std::exception&) {
        // Git could not answer in time, or the index could not be copied (a link, a pipe, too large, a
        // full disk): what is there is not known to be nothing.
        return true;
    }
}

std::vector<std::string> undoLostCheckouts(const Worktree& worktree, std::vector<std::string>* submodules) {
    GitPlace place = enter(worktree);
    std::vector<std::string> links = gitlinks(place);
    if (submodules) *submodules = links;
    std::optional<fs::path> record = verifiedRecord(worktree);
    std::error_code error;
    fs::path top = fs::canonical(worktree.path, error);
    if (!record || error) return {};
    // Reached without following a link, so the folder emptied is the submodule's own.
    std::optional<OpenedFolder> opened = OpenedFolder::open(top.string());
    if (!opened) return {};
    std::vector<std::string> undone;
    for (const std::string& path : links) {
        std::optional<OpenedFolder> folder;
        bool reached = true;
        for (const auto& name : fs::path(path)) {
            std::optional<OpenedFolder> inside = (folder ? *folder : *opened).folder(name.string());
            reached = inside.has_value();
            if (!reached) break;
            folder = std::move(inside);
        }
        if (!reached || !folder) continue;
        std::optional<std::string> pointer = folder->readSmall(".git", smallFileLimit);
        std::optional<fs::path> target = pointer ? pointedFolder(*pointer, top / path) : std::nullopt;
        if (!target) continue;
        target = target->lexically_normal();
        auto [inside, end] = std::mismatch(record->begin(), record->end(), target->begin(), target->end());
        if (inside != record->end() || end == target->end()) continue;
        // Only a Git folder known to be gone: one that cannot be looked at (no rights) may be there.
        if (fs::symlink_status(*target, error).type() != fs::file_type::not_found ||
            error != std::errc::no_such_file_or_directory)
            continue;
        for (const std::string& name : folder->names())
            if (folder->remove(name)) return shownNames(undone);
        undone.push_back(path);
    }
    return shownNames(undone);
}

} // namespace fb::Git
