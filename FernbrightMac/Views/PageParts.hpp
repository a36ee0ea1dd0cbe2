#pragma once
// What the connection pages are built of: centred wrapping labels and a flat link.

#include <QColor>
#include <QFont>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fb {

/// A centred, wrapping plain-text label at most `maxWidth` wide (0: 720); in `ink`, read at every paint,
/// when one is given.
QLabel* centredLabel(double size, QFont::Weight weight, int maxWidth, std::function<QColor()> ink = {});
/// Adds a wrapping label as wide as it may be, centred: a layout would give it the width of one word.
void addCentred(QVBoxLayout* stack, QLabel* label);
/// A borderless button in the link colour.
QPushButton* pageLink();

} // namespace fb
