#pragma once
// Pieces the task detail's cards share: a labelled fact whose value keeps an ink, a card button from its
// view model, and a row of buttons behind a flexible space.

#include "FernbrightMac/Core/StateCards.hpp"

#include <QWidget>

#include <functional>

namespace fb {

class ButtonRow;
class KitButton;
class StyledText;

/// A name in a 72-point column in the secondary colour, then the value, selectable; 12-point type.
class FactRow : public QWidget {
public:
    FactRow(const QString& name, const QString& value, Ink ink = Ink::primary, bool mono = false,
            QWidget* parent = nullptr);

    StyledText* value() const { return value_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    StyledText* name_;
    StyledText* value_;
};

/// The button of a card: primary or quiet, with the Ctrl+Return hint where it answers that key.
KitButton* cardButton(const CardButton& button, std::function<void()> action);

/// The buttons at the trailing edge of a row, after a flexible space; `leading` before that space. Rows
/// that do not fit wrap.
ButtonRow* buttonRow(const std::vector<QWidget*>& leading, const std::vector<QWidget*>& trailing,
                     int spacing);

/// The hint beside a button that answers Ctrl+Return.
inline constexpr const char* returnKeys = "Ctrl+\u21A9";

} // namespace fb
