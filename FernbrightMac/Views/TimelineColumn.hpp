#pragma once
// The timeline's column of built rows: one under the other with a fixed gap, in the reading column, below
// the space that the rows before them take while they are not built. Each row is as wide as the column
// and as tall as it asks for that width; the keyed-rows reconciler fills it, and the pane that owns it
// sizes its widget to the whole timeline.

#include <QBoxLayout>

namespace fb {

class TimelineColumn : public QVBoxLayout {
public:
    explicit TimelineColumn(int gap, QWidget* parent = nullptr);

    /// How wide the rows are in a column `width` wide.
    static int rowWidth(int width);
    /// How tall a row is at that width.
    static int rowHeight(const QWidget& row, int width);
    /// Where the first built row starts.
    void setAbove(int above) { above_ = above; }

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    int above_ = 0;
};

} // namespace fb
