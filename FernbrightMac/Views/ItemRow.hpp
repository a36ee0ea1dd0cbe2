#pragma once
// A row of the timeline: one item drawn by its kind (the user's card, the agent's reply, reasoning, the
// command, file-change and check rows with their boxes, the plan, and the status lines). It shows what
// its view model says and is touched again only when its item or its flags change.

#include "FernbrightMac/Core/TimelineItemView.hpp"
#include "FernbrightMac/Core/TimelineRows.hpp"

#include <QWidget>

#include <functional>
#include <optional>

namespace fb {

/// The rows' measures, in points.
namespace timelineRow {
/// The timeline's side padding, which cards and the plan box reach into.
inline constexpr int side = 16;
/// The icon column of rows and status lines, and the gap after it.
inline constexpr int iconBox = 16, gap = 8;
/// Boxes under a row and the items of an open summary sit this far in.
inline constexpr int indent = 24;
} // namespace timelineRow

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
    void render(const TimelineItem& item, bool pro, bool precise, bool expanded, Date now,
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

} // namespace fb
