#pragma once
// A folded run of work in the Simple timeline.

#include "ItemRow.hpp"

#include <QWidget>

#include <memory>

namespace fb {

class KeyedRows;

/// A folded run of work: the summary line that opens and closes it, and while open its items with the
/// Pro detail, indented.
class WorkRow : public QWidget {
public:
    explicit WorkRow(const RowActions& actions, QWidget* parent = nullptr);
    ~WorkRow() override;

    void render(const std::vector<TimelineItem>& items, const TimelineRow& row, const ExpandedSet& expanded,
                Date now, Localizer& localizer = Localizer::shared());
    bool isOpen() const { return open_; }
    const KeyedRows& rows() const { return *rows_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    class Line;
    const RowActions& actions_;
    Line* line_;
    QWidget* list_;
    std::unique_ptr<KeyedRows> rows_;
    bool open_ = false;
};

} // namespace fb
