#pragma once
// The reading column: content at most 780 points wide with 32 points at both sides, centred.

#include <QLayout>

class QAbstractScrollArea;

namespace fb {

class ReadingColumn : public QLayout {
public:
    explicit ReadingColumn(QWidget* parent = nullptr);
    ~ReadingColumn() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return item_ ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return item_ && item_->hasHeightForWidth(); }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    /// The scroll area the column is shown in: it keeps its place over the area's whole width when the
    /// vertical scroll bar shows, the bar lying over its padding.
    void setScroller(const QAbstractScrollArea* scroller) { scroller_ = scroller; }

private:
    int underBar() const;

    QLayoutItem* item_ = nullptr;
    const QAbstractScrollArea* scroller_ = nullptr;
};

/// The content laid out as the reading column of a new widget; `scroller` is the scroll area the widget
/// goes in, if any.
QWidget* onColumn(QWidget* content, const QAbstractScrollArea* scroller = nullptr);

} // namespace fb
