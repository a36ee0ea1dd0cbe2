/*
 * Builds the label from a colour callback, which reads the theme whenever it is called, and the
 * small monospaced font.
 */
#include "Keys.hpp"

#include "Theme.hpp"

namespace fb {

Keys::Keys(const QString& text, QWidget* parent)
    : InkLabel(
          text,
          [] {
              auto color = Theme::shared().primaryText();
              color.setAlphaF(0.75);
              return color;
          },
          parent) {
    setFont(Theme::shared().font(TextSize::small, QFont::Normal, true));
}

} // namespace fb
