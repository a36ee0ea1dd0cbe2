/*
 * A word-wrapping label that looks its colour up from `ink_` through a callback, so setInk only
 * stores the role and repaints.
 */
#include "NoteLabel.hpp"

#include "Inks.hpp"
#include "Theme.hpp"

namespace fb {

NoteLabel::NoteLabel(double size, Ink ink, QWidget* parent)
    : InkLabel(
          {}, [this] { return inkColor(ink_); }, parent),
      ink_(ink) {
    setWordWrap(true);
    setFont(Theme::shared().font(size));
}

void NoteLabel::setInk(Ink ink) {
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

} // namespace fb
