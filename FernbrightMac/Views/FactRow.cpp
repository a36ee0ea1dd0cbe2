/*
 * Sets a name and a value side by side, placed by hand instead of by a layout. The height asked
 * for and the geometry set on a resize are worked out from the same two columns, so a change to
 * one needs the same change in the other.
 */
#include "FactRow.hpp"

#include "StyledText.hpp"
#include "Theme.hpp"

namespace fb {

namespace {

constexpr int nameWidth = 72, valueLeft = nameWidth + 12;

} // namespace

FactRow::FactRow(const QString& name, const QString& value, Ink ink, bool mono, QWidget* parent)
    : QWidget(parent), name_(new StyledText(this)), value_(new StyledText(this)) {
    const auto& theme = Theme::shared();
    name_->setSelectable(false);
    name_->setPlain(name, theme.font(TextSize::label), Ink::secondary);
    value_->setPlain(value, theme.font(TextSize::label, QFont::Normal, mono), ink);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int FactRow::heightForWidth(int width) const {
    // The taller column decides. At a width of 400 the value gets 400 - 84 = 316; below 85 it is
    // measured at 1, never at zero or less.
    return std::max(name_->heightForWidth(nameWidth), value_->heightForWidth(std::max(1, width - valueLeft)));
}

QSize FactRow::sizeHint() const {
    return {400, heightForWidth(400)};
}

void FactRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    name_->setGeometry(0, 0, nameWidth, height());
    value_->setGeometry(valueLeft, 0, std::max(1, width() - valueLeft), height());
}

} // namespace fb
