#pragma once
// The bookkeeping a layout of its own shares with every other: the list of its items, which it owns.

#include <QLayout>
#include <QList>

#include "FernbrightMac/Core/Layout.hpp"

namespace fb {

class ItemLayout : public QLayout {
public:
    explicit ItemLayout(QWidget* parent = nullptr);
    ~ItemLayout() override;

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    bool hasHeightForWidth() const override { return true; }

protected:
    /// A laid-out frame in whole pixels, moved by `origin`.
    static QRect pixels(const Frame& frame, QPoint origin);

    QList<QLayoutItem*> items_;
};

} // namespace fb
