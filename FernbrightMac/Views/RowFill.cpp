/*
 * Paints a row's background from three flags (outlined, selected, hovering) and turns a left click
 * inside the rounded shape into onClick. Enter and leave events drive the hover flag, and
 * recheckHover corrects it from the real pointer position when the row moves or its window becomes
 * active again. Painting and clicking use the same rounded shape, while hovering uses the full
 * rectangle.
 */
#include "RowFill.hpp"

#include "FocusRing.hpp"
#include "Panel.hpp"
#include "Theme.hpp"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

namespace fb {

RowFill::RowFill(bool outlined, QWidget* parent) : QWidget(parent), outlined_(outlined) {
    setAttribute(Qt::WA_Hover);
}

void RowFill::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

bool RowFill::inside(QPointF point) const {
    return roundedInside(rect(), 8).contains(point);
}

void RowFill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto shape = roundedInside(rect(), 8);
    auto& theme = Theme::shared();
    // Selection wins over hover, and a disabled row shows no hover fill even while the flag is
    // set.
    if (selected_)
        painter.fillPath(shape, theme.color(Palette::selected));
    else if (hovering_ && isEnabled())
        painter.fillPath(shape, theme.color(Palette::hover));
    if (outlined_) {
        painter.setPen(QPen(theme.color(Palette::line), 1));
        painter.drawPath(shape);
    }
    // The selected row of a list the keyboard moves through (outlined, the row is a button of its own).
    const auto* list = QApplication::focusWidget();
    // The focus belongs to an ancestor of the row, not to the row itself, so the ring is drawn
    // here on the list's behalf.
    if (selected_ && !outlined_ && list && list->isAncestorOf(this) && showsFocus(*list))
        drawFocusRing(painter, shape);
}

void RowFill::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) recheckHover();
}

void RowFill::recheckHover() {
    const bool over = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
    if (over == hovering_) return;
    hovering_ = over;
    update();
}

bool RowFill::event(QEvent* event) {
    // A dialog over the window takes the pointer; the row hovers again once its window is back in front.
    if (event->type() == QEvent::WindowDeactivate && hovering_) {
        hovering_ = false;
        update();
    } else if (event->type() == QEvent::WindowActivate) {
        recheckHover();
    }
    return QWidget::event(event);
}

void RowFill::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QWidget::enterEvent(event);
}

void RowFill::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(event);
}

// A press in a cut-off corner or with another button is ignored, and so passes on to the parent.
void RowFill::mousePressEvent(QMouseEvent* event) {
    event->setAccepted(event->button() == Qt::LeftButton && inside(event->position()));
}

// The position is tested again, so letting go outside the shape calls nothing.
void RowFill::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && inside(event->position()) && onClick) onClick();
}

} // namespace fb
