#pragma once
// A card's buttons: one made from its view model, and a row of them behind a flexible space.

#include "FernbrightMac/Core/StateCards.hpp"

#include <QWidget>

#include <functional>
#include <vector>

namespace fb {

class ButtonRow;
class KitButton;

/// The button of a card: primary or quiet, with the Ctrl+Return hint where it answers that key.
KitButton* cardButton(const CardButton& button, std::function<void()> action);

/// The buttons at the trailing edge of a row, after a flexible space; `leading` before that space. Rows
/// that do not fit wrap.
ButtonRow* buttonRow(const std::vector<QWidget*>& leading, const std::vector<QWidget*>& trailing,
                     int spacing);

} // namespace fb
