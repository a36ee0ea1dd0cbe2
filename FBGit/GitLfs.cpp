#include "FBGit/GitLfs.hpp"

#include "FBCore/SafeFile.hpp"
#include "FBGit/GitOutput.hpp"

#include <filesystem>

namespace fb::Git {

namespace {

/// git-lfs writes no pointer this large, and takes none that is.
constexpr std::size_t pointerLimit = 1024;

bool isPointer(std::string_view text) {
    return text.starts_with("version https://git-lfs.github.com/spec/v1\n") &&
           text.find("\noid sha256:") != std::string_view::npos;
}

/// The paths of the commit's files small enough to be pointers, from "ls-tree -r -l -z".
std::vector<std::string> smallFiles(std::string_view listing) {
    std::vector<std::string> paths;
    for (std::string_view entry : fields(listing, '\0')) {
        auto tab = entry.find('\t');
        if (tab == std::string_view::npos) continue;
        // "<mode> <type> <object> <size>", the size right-aligned.
        std::vector<std::string> about = pieces(entry.substr(0, tab), ' ');
        if (about.size() != 4 || about[1] != "blob" || !about[0].starts_with("100")) continue;
        if (std::int64_t size = count(about[3]); size > 0 && size < std::int64_t(pointerLimit))
            paths.emplace_back(entry.substr(tab + 1));
    }
    return paths;
}

/// Of the paths, those git-lfs keeps, from "check-attr -z --stdin filter": path, attribute, value.
std::vector<std::string> keptByLfs(std::string_view answer) {
    std::vector<std::string_view> parts = fields(answer, '\0');
    std::vector<std::string> paths;
    for (std::size_t i = 0; i + 2 < parts.size(); i += 3)
        if (parts[i + 2] == "lfs") paths.emplace_back(parts[i]);
    return paths;
}

} // namespace

std::vector<std::string> lfsPointers(const Worktree& worktree) {
    GitPlace place = enter(worktree);
    std::vector<std::string> candidates =
        smallFiles(mustExact({"ls-tree", "-r", "-l", "-z", "--full-tree", "HEAD"}, place));
    if (candidates.empty()) return {};
    std::string asked;
    for (const std::string& path : candidates)
        asked += path + '\0';
    ProcessOutput attributes = run({"check-attr", "-z", "--stdin", "filter"}, place, {}, defaultTimeout,
                                   Bytes(asked.begin(), asked.end()));
    if (!attributes.ok()) throw failure("check-attr", attributes);
    std::vector<std::string> pointers;
    for (const std::string& path : keptByLfs(printed(attributes))) {
        // The worktree is the agent's: its file is read without following a link or waiting on a pipe.
        auto text = SafeFile::tryRead(std::filesystem::path(worktree.path) / path, pointerLimit);
        if (text && isPointer(*text)) pointers.push_back(shownName(path));
    }
    return pointers;
}

} // namespace fb::Git
