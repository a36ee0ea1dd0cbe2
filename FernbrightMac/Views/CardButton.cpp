/*
 * Turns a button's view model into a wired widget and gathers such widgets into one wrapping row.
 */
#include "CardButton.hpp"

#include "ButtonRow.hpp"
#include "CardKey.hpp"
#include "KitButton.hpp"
#include "Text.hpp"

namespace fb {

KitButton* cardButton(const CardButton& button, std::function<void()> action) {
    auto* made =
        new KitButton(button.primary ? KitButton::Style::primary : KitButton::Style::quiet, qs(button.title));
    if (button.returnKey) made->setKeys(returnKeys);
    if (!button.help.empty()) setPlainToolTip(made, qs(button.help));
    made->setEnabled(button.enabled);
    // The button is also the connection's context, so `action` lives no longer than the button.
    QObject::connect(made, &QAbstractButton::clicked, made, std::move(action));
    return made;
}

// Both groups keep the order given. The row comes without a parent, for the caller to place.
ButtonRow* buttonRow(const std::vector<QWidget*>& leading, const std::vector<QWidget*>& trailing,
                     int spacing) {
    auto* row = new ButtonRow(spacing);
    for (auto* widget : leading)
        row->addLeading(widget);
    for (auto* widget : trailing)
        row->addWidget(widget);
    return row;
}

} // namespace fb
