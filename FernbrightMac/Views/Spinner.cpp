/*
 * Turns an arc with a timer that runs only between the show and hide events, each tick moving the
 * angle that the next paint reads.
 */
#include "Spinner.hpp"

#include "Pulse.hpp"
#include "Theme.hpp"

#include <QPainter>

namespace fb {

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size), timer_(this) {
    setFixedSize(size, size);
    // Whole milliseconds: 83, so twelve 30-degree steps make a turn in just under a second (996
    // ms).
    timer_.setInterval(1000 / 12);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent* event) {
    // Reduce motion is read at each show, so a change takes effect at the next one.
    if (!PulseClock::shared().reduceMotion()) timer_.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto color = Theme::shared().secondaryText();
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Qt counts sixteenths of a degree, anticlockwise from three o'clock.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

} // namespace fb
