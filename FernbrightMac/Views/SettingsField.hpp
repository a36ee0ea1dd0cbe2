#pragma once
// A settings pane's text field. It shows a row of a view model and reports the user's own typing only:
// showing a text never reports it back.

#include "FernbrightMac/Core/SettingsRows.hpp"

#include <QLineEdit>

#include <functional>
#include <string>

namespace fb {

/// A text field that keeps what the user is typing: while it has the focus, a new text is not shown
/// unless `force` (the draft was replaced from elsewhere). Leaving it shows the bound text again.
class SettingsField : public QLineEdit {
public:
    explicit SettingsField(bool monospaced = false, QWidget* parent = nullptr);

    void render(const TextRow& row, bool force = false);
    /// Each keystroke's text.
    std::function<void(const std::string&)> edited;
    /// Return.
    std::function<void()> submitted;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::string text_;
};

} // namespace fb
