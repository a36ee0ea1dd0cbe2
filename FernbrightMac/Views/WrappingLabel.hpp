#pragma once
// A wrapping plain-text label that asks for the width of its longest line, so a layout gives it what it
// needs and wraps it only where there is less room.

#include "InkLabel.hpp"
#include "Text.hpp"

#include <functional>

namespace fb {

class WrappingLabel : public InkLabel {
public:
    explicit WrappingLabel(std::function<QColor()> ink, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace fb
