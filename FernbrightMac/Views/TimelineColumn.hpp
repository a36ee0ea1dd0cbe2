#pragma once
// The timeline's column of rows: each row as wide as the column and as tall as it asks for that width,
// stacked with a fixed gap. Heights come from each row's own cached answer, so a change of one row, or
// one more row at the end, costs no measuring of the others; the keyed-rows reconciler fills it.

#include <QBoxLayout>

namespace fb {

class TimelineColumn : public QVBoxLayout {
public:
    explicit TimelineColumn(int gap, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    int minimumHeightForWidth(int width) const override { return heightForWidth(width); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    int rowHeight(QLayoutItem* item, int width) const;
};

} // namespace fb
