#include "ElidedLabel.hpp"

#include "Inks.hpp"

#include <QPainter>

namespace fb {

ElidedLabel::ElidedLabel(QFont font, Ink ink, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), ink_(ink), mode_(mode) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::set(const QString& text, Ink ink) {
    if (text == text_ && ink == ink_) return;
    const bool resized = text != text_;
    text_ = text;
    ink_ = ink;
    if (resized) updateGeometry();
    update();
}

void ElidedLabel::setKeepsWidth(bool keeps) {
    keeps_ = keeps;
    setSizePolicy(keeps ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    if (keeps_) return sizeHint();
    QFontMetrics metrics(font());
    return {
        std::min(metrics.horizontalAdvance(text_) + 1, metrics.horizontalAdvance(QStringLiteral("…")) * 2),
        metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(inkColor(ink_));
    painter.setFont(font());
    auto shown = QFontMetrics(font()).elidedText(text_, mode_, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace fb
