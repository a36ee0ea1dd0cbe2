#pragma once
// A composer menu: its chip, which opens the menu's entries when pressed.

#include "MenuChip.hpp"

#include "FernbrightMac/Core/ComposerMenu.hpp"

#include <functional>

namespace fb {

class ComposerMenuButton : public MenuChip {
public:
    /// `choose` runs the action of the entry the user picks.
    explicit ComposerMenuButton(std::function<void(const ComposerAction&)> choose, QWidget* parent = nullptr);

    /// Shows this menu from now on; an unchanged menu changes nothing.
    void render(const ComposerMenu& menu);
    void fill(QMenu& into) const override;

private:
    std::function<void(const ComposerAction&)> choose_;
    ComposerMenu menu_;
};

} // namespace fb
