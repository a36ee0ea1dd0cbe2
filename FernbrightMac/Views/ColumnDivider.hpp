#pragma once
// The grip over a column divider: 9 points wide, the resize cursor while hovered, and a drag measured
// in screen coordinates that changes the stored width on every move.

#include "FernbrightMac/Core/ColumnWidths.hpp"

#include <QWidget>

#include <functional>

namespace fb {

class ColumnDivider : public QWidget {
public:
    /// `width` reads the stored width, `setWidth` writes it.
    ColumnDivider(double lower, double upper, double grows, std::function<double()> width,
                  std::function<void(double)> setWidth, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DividerDrag drag_;
    std::function<double()> width_;
    std::function<void(double)> setWidth_;
    std::optional<double> pressedAt_;
};

} // namespace fb
