#pragma once
// Small marks of the view kit: the keyboard-shortcut hint and the hairline separator.

#include "Text.hpp"

#include <QWidget>

namespace fb {

/// A shortcut shown as given, in 11-point monospaced text at 0.75 opacity.
class Keys : public InkLabel {
public:
    explicit Keys(const QString& text, QWidget* parent = nullptr);
};

/// A 1-point line in the line colour, as long as it is offered.
class Hairline : public QWidget {
public:
    explicit Hairline(bool vertical = false, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace fb
