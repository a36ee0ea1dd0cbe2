/*
 * Paints one line of text in the longest form that fits the width at that moment. The choice is
 * made in shown() for every paint, while the two size hints tell the layout what the label would
 * like and how far it may shrink.
 */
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
    // Ink has no effect on the size, so a change of colour alone repaints without a new layout.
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

void ElidedLabel::setShorter(const QStringList& shorter) {
    if (shorter == shorter_) return;
    shorter_ = shorter;
    updateGeometry();
    update();
}

QString ElidedLabel::shown() const {
    const QFontMetrics metrics(font());
    // The test is strict because the size hints add one pixel to the text's advance: a text 50
    // wide asks for 51 and passes here at 51.
    if (metrics.horizontalAdvance(text_) < width()) return text_;
    for (const auto& form : shorter_)
        if (metrics.horizontalAdvance(form) < width()) return form;
    return metrics.elidedText(shorter_.isEmpty() ? text_ : shorter_.back(), mode_, width());
}

QSize ElidedLabel::sizeHint() const {
    QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    if (keeps_) return sizeHint();
    QFontMetrics metrics(font());
    if (!shorter_.isEmpty()) return {metrics.horizontalAdvance(shorter_.back()) + 1, metrics.height()};
    // Without shorter forms the label may shrink to the width of two ellipses, or to its whole
    // text where that is narrower still.
    return {
        std::min(metrics.horizontalAdvance(text_) + 1, metrics.horizontalAdvance(QStringLiteral("…")) * 2),
        metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(inkColor(ink_));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown());
}

} // namespace fb
