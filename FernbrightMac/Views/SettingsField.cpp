#include "SettingsField.hpp"

#include "Text.hpp"
#include "Theme.hpp"

namespace fb {

SettingsField::SettingsField(bool monospaced, QWidget* parent) : QLineEdit(parent) {
    setFont(Theme::shared().font(monospaced ? 12 : 13, QFont::Normal, monospaced));
    setMinimumWidth(160);
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (edited) edited(text.toStdString());
    });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (submitted) submitted();
        setText(qs(text_));
    });
}

void SettingsField::render(const TextRow& row, bool force) {
    setPlaceholderText(qs(row.prompt));
    setAccessibleName(qs(row.title));
    text_ = row.text;
    if ((force || !hasFocus()) && text() != qs(row.text)) setText(qs(row.text));
}

void SettingsField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (text() != qs(text_)) setText(qs(text_));
}

} // namespace fb
