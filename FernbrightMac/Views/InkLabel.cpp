/*
 * Sets the label's text colour just before QLabel paints it.
 */
#include "InkLabel.hpp"

namespace fb {

InkLabel::InkLabel(const QString& text, std::function<QColor()> ink, QWidget* parent)
    : QLabel(parent), ink_(std::move(ink)) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

void InkLabel::paintEvent(QPaintEvent* event) {
    auto color = ink_();
    // Setting a palette schedules another paint, so doing it unconditionally would keep the label
    // repainting without end.
    if (palette().color(QPalette::WindowText) != color) {
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, color);
        setPalette(palette);
    }
    QLabel::paintEvent(event);
}

} // namespace fb
