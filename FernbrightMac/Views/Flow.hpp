#pragma once
// A layout that places its items at their ideal sizes in rows that wrap.

#include <QLayout>
#include <QList>

namespace fb {

class Flow : public QLayout {
public:
    /// `spacing` is the gap between items of a row and between rows.
    explicit Flow(double spacing, QWidget* parent = nullptr);
    ~Flow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> items_;
    double spacing_;
};

} // namespace fb
