#include "LabeledValue.hpp"

#include "InkLabel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <algorithm>

namespace fb {

namespace {

constexpr int nameWidth = 72, valueLeft = nameWidth + 12;

} // namespace

LabeledValue::LabeledValue(const QString& name, const QString& value, bool mono, QWidget* parent)
    : QWidget(parent), name_(new InkLabel(
                           name, [] { return Theme::shared().secondaryText(); }, this)),
      value_(new QLabel(this)) {
    name_->setFont(Theme::shared().font(TextSize::label));
    name_->setWordWrap(true);
    value_->setTextFormat(Qt::PlainText);
    value_->setText(value);
    value_->setFont(Theme::shared().font(TextSize::label, QFont::Normal, mono));
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Same size of type on both sides, both at the top: their first lines share a baseline.
    for (auto* label : {name_, value_})
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void LabeledValue::render(const QString& name, const QString& value) {
    if (name == name_->text() && value == value_->text()) return;
    name_->setText(name);
    value_->setText(value);
    updateGeometry();
}

int LabeledValue::heightForWidth(int width) const {
    return std::max(name_->heightForWidth(nameWidth), value_->heightForWidth(std::max(1, width - valueLeft)));
}

QSize LabeledValue::sizeHint() const {
    int width = valueLeft + value_->sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize LabeledValue::minimumSizeHint() const {
    // Layouts and scroll views ask `heightForWidth` for the real height; the least is one unwrapped value.
    return {valueLeft + value_->minimumSizeHint().width(), heightForWidth(QWIDGETSIZE_MAX)};
}

void LabeledValue::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    name_->setGeometry(0, 0, nameWidth, height());
    value_->setGeometry(valueLeft, 0, std::max(0, width() - valueLeft), height());
}

} // namespace fb
