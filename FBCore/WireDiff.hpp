#pragma once
// What the engine reads from Git for a client: a task's changes file by file, and the facts about a
// project's repository that the composer needs.

#include "Coding.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace fb {

struct FileDiff {
    std::string path;    ///< the new path for a rename or copy
    std::string oldPath; ///< the path before a rename or copy; "" otherwise
    std::string status;  ///< the first letter of Git's status
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    bool binary = false;
    std::string patch;
    bool truncated = false; ///< patch is not the whole change
    /// Git's octal modes before and after ("100644", "100755", "120000" for a symbolic link); "" on the side
    /// where the file does not exist.
    std::string oldMode{};
    std::string newMode{};
    /// Git did not compare the file (not in the time it is given, or too large for git to read): its lines
    /// are not counted and its patch is not shown (`truncated` too).
    bool uncounted = false;

    const std::string& id() const { return path; }
    /// The file exists on both sides with another mode: merging brings the change of mode.
    bool modeChanged() const { return !oldMode.empty() && !newMode.empty() && oldMode != newMode; }
    /// The file is a symbolic link after the change; its patch holds the link's target.
    bool isLink() const { return newMode == "120000"; }

    bool operator==(const FileDiff&) const = default;
    FB_FIELDS(FileDiff, path, oldPath, status, additions, deletions, binary, patch, truncated, oldMode,
              newMode, uncounted)
    FB_TOLERANT(oldMode, newMode, uncounted)
};

struct DiffReply {
    std::string base;
    std::string head; ///< "" for a live diff
    bool live = false;
    std::vector<FileDiff> files;

    bool operator==(const DiffReply&) const = default;
    FB_FIELDS(DiffReply, base, head, live, files)
};

struct RepoInfo {
    std::vector<std::string> branches; ///< most recent commit first
    std::string current;
    bool dirty = false;
    std::vector<std::string> warnings;
    std::string suggestedCheck;

    bool operator==(const RepoInfo&) const = default;
    FB_FIELDS(RepoInfo, branches, current, dirty, warnings, suggestedCheck)
};

} // namespace fb
