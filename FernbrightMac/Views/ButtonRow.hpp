#pragma once
// The row at the foot of a card: leading items at the start, buttons at the trailing edge after a
// flexible space. When they do not fit the width the leading items take the rows they need first (a text
// wraps to the width) and the buttons follow on rows of their own, still at the trailing edge; a button
// wider than the row takes the row's width and wraps its title to more lines.

#include "ItemLayout.hpp"

#include <vector>

namespace fb {

class ButtonRow : public ItemLayout {
public:
    /// `spacing` is the gap between items and between rows.
    explicit ButtonRow(int spacing, QWidget* parent = nullptr);

    /// Adds an item before the flexible space; items added otherwise go after it.
    void addLeading(QWidget* widget);

    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Arranged {
        std::vector<QRect> frames;
        int height = 0;
    };
    /// Every item's frame within a row `width` wide, from its top-left corner.
    Arranged arrange(int width) const;
    QSize natural(const QLayoutItem* item, int width) const;

    int leading_ = 0;
    int spacing_;
};

} // namespace fb
