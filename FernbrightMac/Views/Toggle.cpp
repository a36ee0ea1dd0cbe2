/*
 * Draws and handles a two-position switch that never moves by itself on a click. `nextCheckState`
 * is empty, so when the click handler runs the old position still stands, and its opposite goes
 * out through `flipped`. `render` then sets the position that holds and repaints.
 */
#include "Toggle.hpp"

#include "Theme.hpp"

#include <QPainter>

namespace fb {

Toggle::Toggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (flipped) flipped(!isChecked());
    });
}

void Toggle::render(bool on) {
    if (on == isChecked()) return;
    setChecked(on);
    update();
}

void Toggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.4);
    const auto& colours = palette();
    const auto& theme = Theme::shared();
    const QSizeF size = sizeHint();
    // The half-pixel inset lets the 1-wide outline cover whole pixels. In a widget 18 high the
    // track is 31 by 17, with a radius of 8.5.
    const QRectF track(0.5, (height() - size.height()) / 2.0 + 0.5, size.width() - 1, size.height() - 1);
    const double radius = track.height() / 2;
    const bool on = isChecked();
    // Off, the track is the resting grey and the knob stands out from it in both appearances.
    painter.setPen(QPen(on ? colours.color(QPalette::Highlight) : theme.color(Palette::rest), 1));
    painter.setBrush(on ? colours.color(QPalette::Highlight) : theme.color(Palette::rest));
    painter.drawRoundedRect(track, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(colours.color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), radius + 0.5, radius + 0.5);
    }
    const double knob = track.height() - 4;
    // The knob keeps 2 from the track's edge. With a 17 high track it is 13 across, so x is 2.5
    // when off and 31.5 - 2 - 13 = 16.5 when on.
    const double x = on ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on             ? colours.color(QPalette::HighlightedText)
                     : theme.dark() ? theme.primaryText()
                                    : theme.color(Palette::page));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace fb
