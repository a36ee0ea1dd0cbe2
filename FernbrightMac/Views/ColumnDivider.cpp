/*
 * Turns a left-button drag into new column widths: the press records where it began, each move
 * passes the stored width and the distance from that point to drag_, and the release ends both.
 */
#include "ColumnDivider.hpp"

#include <QMouseEvent>

namespace fb {

ColumnDivider::ColumnDivider(double lower, double upper, double grows, std::function<double()> width,
                             std::function<void(double)> setWidth, QWidget* parent)
    : QWidget(parent), drag_(lower, upper, grows), width_(std::move(width)), setWidth_(std::move(setWidth)) {
    setCursor(Qt::SizeHorCursor);
    setFixedWidth(9);
}

void ColumnDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedAt_ = event->globalPosition().x();
}

void ColumnDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const double translation = event->globalPosition().x() - *pressedAt_;
    // Within a point of the press nothing is written, so a plain click leaves the width alone.
    if (std::abs(translation) < 1) return;
    setWidth_(drag_.change(width_(), translation));
}

void ColumnDivider::mouseReleaseEvent(QMouseEvent*) {
    pressedAt_.reset();
    drag_.end();
}

} // namespace fb
