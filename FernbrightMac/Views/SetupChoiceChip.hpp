#pragma once
// A choice under the Mine setup sheet's team table (the project, the report interval, the miners'
// access): its chip, which opens the choice's entries when pressed.

#include "MenuChip.hpp"

#include "FernbrightMac/Core/MineSetupView.hpp"

#include <functional>

namespace fb {

class SetupChoiceChip : public MenuChip {
public:
    /// `choose` runs for the entry picked.
    explicit SetupChoiceChip(std::function<void(const SetupItem&)> choose, QWidget* parent = nullptr);

    void render(const SetupChoice& choice);
    void fill(QMenu& into) const override;

private:
    std::function<void(const SetupItem&)> choose_;
    SetupChoice choice_;
};

} // namespace fb
