#pragma once
// The editors a task's worktree can open in: those of a known few whose program is on PATH, looked up
// at the first need and again only once PATH has changed.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fb {

/// An editor found on this machine: its display name and the program that opens a folder in it.
struct Editor {
    std::string name;
    std::string program;
    bool operator==(const Editor&) const = default;
};

/// Of "VS Code", "Cursor", "Zed" and "Sublime Text", in this order, those whose program is on
/// `searchPath` (a PATH value).
std::vector<Editor> installedEditors(const std::string& searchPath);

/// The editors on PATH, cached by the PATH value they were found on.
class Editors {
public:
    using SearchPath = std::function<std::string()>;
    using Lookup = std::function<std::vector<Editor>(const std::string& searchPath)>;

    /// `searchPath` reads PATH (the process's environment by default); `lookup` finds editors on a value.
    explicit Editors(SearchPath searchPath = environmentPath, Lookup lookup = installedEditors);

    /// The editors on PATH as it is now; looked up only when PATH differs from the last lookup's.
    const std::vector<Editor>& found();

    static std::string environmentPath();

private:
    SearchPath searchPath_;
    Lookup lookup_;
    std::optional<std::string> path_;
    std::vector<Editor> found_;
};

} // namespace fb
