#pragma once
// The timeline's rows: one item drawn by its kind (the user's card, the agent's reply, reasoning, the
// command, file-change and check rows with their boxes, the plan, and the status lines), and a folded run
// of work with its summary line. Each row shows what its view model says and is touched again only when
// its item or its flags change.

#include "FernbrightMac/Core/TimelineItemView.hpp"
#include "FernbrightMac/Core/TimelineRows.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace fb {

class KeyedRows;

/// What a row's drawing depends on. The store gives every write of an item a new version, so the
/// version and the sizes tell a changed item without keeping a copy of it.
struct ItemMark {
    std::int64_t seq = 0, version = 0;
    ItemStatus status = ItemStatus::info;
    std::size_t text = 0, detail = 0, files = 0, plan = 0;
    std::optional<std::int32_t> exitCode;
    std::optional<std::int64_t> durationMs;
    bool pro = false, precise = false, expanded = false;
    AppLanguage language = AppLanguage::english;

    static ItemMark of(const TimelineItem& item, bool pro, bool precise, bool expanded, AppLanguage language);
    bool operator==(const ItemMark&) const = default;
};

/// What the rows call back: flipping an id in the screen's expanded set, and a link of an agent's message
/// that may open.
struct RowActions {
    std::function<void(std::int64_t)> toggle;
    std::function<void(const std::string&)> openLink;
};

class ItemRow : public QWidget {
public:
    explicit ItemRow(const RowActions& actions, QWidget* parent = nullptr);
    ~ItemRow() override;

    /// Draws the item; nothing happens when its mark is the one shown.
    void present(const TimelineItem& item, bool pro, bool precise, bool expanded, Date now,
                 Localizer& localizer = Localizer::shared());
    /// The body drawing the current layout.
    QWidget* body() const { return body_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const RowActions& actions_;
    std::optional<ItemMark> shown_;
    std::size_t layout_ = std::variant_npos;
    QWidget* body_ = nullptr;
};

/// A folded run of work: the summary line that opens and closes it, and while open its items with the
/// Pro detail, indented.
class WorkRow : public QWidget {
public:
    explicit WorkRow(const RowActions& actions, QWidget* parent = nullptr);
    ~WorkRow() override;

    void present(const std::vector<TimelineItem>& items, const TimelineRow& row, const ExpandedSet& expanded,
                 Date now, Localizer& localizer = Localizer::shared());
    bool isOpen() const { return open_; }
    const KeyedRows& rows() const { return *rows_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Line;
    const RowActions& actions_;
    Line* line_;
    QWidget* list_;
    std::unique_ptr<KeyedRows> rows_;
    bool open_ = false;
};

} // namespace fb
