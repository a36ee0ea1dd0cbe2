/*
 * Paints a one-pixel-thick separator that is fixed across its direction and expands along it,
 * reading the colour at each paint.
 */
#include "Hairline.hpp"

#include "Theme.hpp"

#include <QPainter>

namespace fb {

Hairline::Hairline(bool vertical, QWidget* parent) : QWidget(parent) {
    if (vertical) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::line));
}

} // namespace fb
