#pragma once
// A check box drawn as a small rounded square: bordered while off, filled with the accent and ticked
// while on. The style's own boxes lose their tick once their colours are set.

#include <QCheckBox>

namespace fb {

class TickBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& point) const override;
};

} // namespace fb
