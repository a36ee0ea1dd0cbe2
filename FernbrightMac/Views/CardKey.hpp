#pragma once
// A card's keyboard shortcut (Ctrl+Return on its primary button, Ctrl+Backspace on Deny). It stands
// aside while a text field outside the card has the focus, so the key reaches the field the user types
// in; while the card is not armed yet, a press does nothing. A key acts only on a press made after it was
// let go: held down, it acts at most once, whatever the platform says of repeats.

#include <QKeySequence>
#include <QObject>

#include <functional>
#include <vector>

class QShortcut;
class QWidget;

namespace fb {

/// Ctrl+Return and the keypad's Ctrl+Enter.
std::vector<QKeySequence> returnKeySequences();
/// The hint beside a button that answers Ctrl+Return, the key named as the menus name it.
inline constexpr const char* returnKeys = "Ctrl+Return";

/// The editable text field that has the keyboard focus, if any.
QWidget* focusedTextField();

class CardKey : public QObject {
public:
    /// Lives as long as `card`; `act` runs on each fresh press while the key is live and `armed` (when
    /// given) is true.
    CardKey(QWidget* card, const std::vector<QKeySequence>& keys, std::function<void()> act,
            std::function<bool()> armed = nullptr);

    /// Whether a press would act now.
    bool live() const;

private:
    void follow();

    QWidget* card_;
    std::vector<QShortcut*> shortcuts_;
};

} // namespace fb
