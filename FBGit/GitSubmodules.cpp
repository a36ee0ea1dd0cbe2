#include "FBGit/GitSubmodules.hpp"

#include "FBGit/GitOutput.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <set>

namespace fb::Git {

namespace {

namespace fs = std::filesystem;

/// More listing than this is taken for a change rather than held.
constexpr std::size_t listingLimit = std::size_t(64) << 20;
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

} // namespace

std::vector<std::string> gitlinks(const GitPlace& place, const Environment& extra) {
    std::set<std::string> paths;
    for (const std::string& entry : pieces(mustExact({"ls-files", "--stage", "-z"}, place, extra), '\0')) {
        auto tab = entry.find('\t');
        if (entry.starts_with("160000 ") && tab != std::string::npos) paths.insert(entry.substr(tab + 1));
    }
    return {paths.begin(), paths.end()};
}

void stageAll(const GitPlace& place, const Environment& extra, const Staging& staging) {
    std::vector<std::string> submodules = gitlinks(place, extra);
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

bool changedInside(const fs::path& folder) {
    GitPlace place(folder.string(), true);
    using Bound = Subprocess::OutputBound;
    try {
        // One byte of the list of new files is enough; git is stopped there.
        ProcessOutput added = run({"ls-files", "-z", "--others", "--exclude-standard"}, place, {},
                                  defaultTimeout, std::nullopt, Bound{Bound::Keep::head, 1});
        if (!added.stdout.empty() || !added.ok()) return true;
        ProcessOutput tracked = run({"ls-files", "-z", "--stage", "--debug"}, place, {}, defaultTimeout,
                                    std::nullopt, Bound{Bound::Keep::head, listingLimit});
        if (!tracked.ok() || tracked.stdout.size() >= listingLimit) return true;
        bool malformed = false;
        for (const Entry& entry : entries(tracked.text(), malformed))
            if (differs(folder, entry)) return true;
        return malformed;
    } catch (const HostError&) {
        // Git could not answer in time: what is there is not known to be nothing.
        return true;
    }
}

} // namespace fb::Git
