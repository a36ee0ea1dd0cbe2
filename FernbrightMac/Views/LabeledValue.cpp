/*
 * Places a name and its value side by side and reports the height that both need once wrapped. The
 * name's width is fixed, so only the value's column follows the widget's width. `heightForWidth`
 * and `resizeEvent` have to split the width in the same way, or the text is cut off or leaves a
 * gap.
 */
#include "LabeledValue.hpp"

#include "InkLabel.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <algorithm>

namespace fb {

namespace {

// The value starts at 72 + 12 = 84.
constexpr int nameWidth = 72, valueLeft = nameWidth + 12;

} // namespace

LabeledValue::LabeledValue(const QString& name, const QString& value, bool mono, QWidget* parent)
    : QWidget(parent), name_(new InkLabel(
                           name, [] { return Theme::shared().secondaryText(); }, this)),
      value_(new StyledText(this)), mono_(mono) {
    name_->setFont(Theme::shared().font(TextSize::label));
    name_->setWordWrap(true);
    // Same size of type on both sides, both at the top: their first lines share a baseline.
    name_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value_->setPlain(value, Theme::shared().font(TextSize::label, QFont::Normal, mono), Ink::primary);
    value_->setSelectable(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LabeledValue::render(const QString& name, const QString& value) {
    if (name == name_->text() && value == value_->text()) return;
    name_->setText(name);
    value_->setPlain(value, Theme::shared().font(TextSize::label, QFont::Normal, mono_), Ink::primary);
    updateGeometry();
}

void LabeledValue::setMono(bool mono) {
    if (mono == mono_) return;
    mono_ = mono;
    // Sets the same text again, because the font goes in together with the text.
    value_->setPlain(value_->text(), Theme::shared().font(TextSize::label, QFont::Normal, mono),
                     Ink::primary);
    updateGeometry();
}

// At width 300 the value is measured at 300 - 84 = 216 and the name at 72. Below 85 the value is
// still measured at 1, never at zero or less.
int LabeledValue::heightForWidth(int width) const {
    return std::max(name_->heightForWidth(nameWidth), value_->heightForWidth(std::max(1, width - valueLeft)));
}

QSize LabeledValue::sizeHint() const {
    int width = valueLeft + value_->naturalWidth();
    return {width, heightForWidth(width)};
}

// Measured at the greatest width a widget can have, so the minimum height does not include the
// value's wrapping.
QSize LabeledValue::minimumSizeHint() const {
    // Layouts and scroll views ask `heightForWidth` for the real height; the value wraps to any width.
    return {valueLeft + 1, heightForWidth(QWIDGETSIZE_MAX)};
}

void LabeledValue::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    name_->setGeometry(0, 0, nameWidth, height());
    value_->setGeometry(valueLeft, 0, std::max(0, width() - valueLeft), height());
}

} // namespace fb
