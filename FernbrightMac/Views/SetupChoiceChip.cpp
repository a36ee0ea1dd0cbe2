/*
 * Remembers the last choice it was given, updates the chip when a different one arrives, and fills
 * the menu from that same choice, so chip and entries agree.
 */
#include "SetupChoiceChip.hpp"

#include "SetupMenuButton.hpp"

namespace fb {

SetupChoiceChip::SetupChoiceChip(std::function<void(const SetupItem&)> choose, QWidget* parent)
    : MenuChip(Chevron::atEnd, parent), choose_(std::move(choose)) {
    setCursor(Qt::PointingHandCursor);
}

void SetupChoiceChip::render(const SetupChoice& choice) {
    if (choice == choice_) return;
    choice_ = choice;
    setChip(choice_.icon, choice_.text, choice_.accessibility, choice_.help);
}

void SetupChoiceChip::fill(QMenu& into) const {
    addSetupItems(into, choice_.items, choose_);
}

} // namespace fb
