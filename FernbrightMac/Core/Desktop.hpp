#pragma once
// The desktop's helpers that menus reach: the file manager, a terminal, the editors on PATH and the
// clipboard. Each request reports nothing.

#include "Editors.hpp"

#include <string>
#include <vector>

namespace fb {

class Desktop {
public:
    virtual ~Desktop() = default;
    /// The file manager, rooted at the folder, nothing selected.
    virtual void showFolder(const std::string& path) = 0;
    virtual void openTerminal(const std::string& path) = 0;
    virtual void openWith(const std::string& path, const std::string& program) = 0;
    /// Replaces the clipboard's content with plain text.
    virtual void copy(const std::string& text) = 0;

    /// The editors on PATH, found once and again only after PATH changed.
    const std::vector<Editor>& editors() { return editors_.found(); }

private:
    Editors editors_;
};

} // namespace fb
