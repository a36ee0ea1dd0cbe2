#pragma once
// A layout that places its items at their ideal sizes in rows that wrap.

#include "ItemLayout.hpp"

namespace fb {

class Flow : public ItemLayout {
public:
    /// `spacing` is the gap between items of a row and between rows.
    explicit Flow(double spacing, QWidget* parent = nullptr);

    Qt::Orientations expandingDirections() const override { return {}; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    double spacing_;
};

} // namespace fb
