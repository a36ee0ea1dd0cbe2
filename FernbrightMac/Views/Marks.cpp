/*
 * Sets up the shortcut hint's font and ink and paints the separator line, both from the shared
 * theme.
 */
#include "Marks.hpp"

#include "Theme.hpp"

#include <QPainter>

namespace fb {

Keys::Keys(const QString& text, QWidget* parent)
    : InkLabel(
          text,
          [] {
              // Given as a function, so the theme is read when the ink is asked for.
              auto color = Theme::shared().primaryText();
              color.setAlphaF(0.75);
              return color;
          },
          parent) {
    setFont(Theme::shared().font(11, QFont::Normal, true));
}

Hairline::Hairline(bool vertical, QWidget* parent) : QWidget(parent) {
    // Thickness is fixed at 1 and the other direction expands with the layout.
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
