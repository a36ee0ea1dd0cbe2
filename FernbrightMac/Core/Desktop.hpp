#pragma once
// The desktop's helpers that menus reach: the file manager, a terminal, the editors on PATH and the
// clipboard. Each request reports nothing.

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

class Desktop {
public:
    virtual ~Desktop() = default;
    /// The file manager, rooted at the folder, nothing selected.
    virtual void showFolder(const std::string& path) = 0;
    virtual void openTerminal(const std::string& path) = 0;
    virtual void openWith(const std::string& path, const std::string& program) = 0;
    /// Replaces the clipboard's content with plain text.
    virtual void copy(const std::string& text) = 0;
};

} // namespace fb
