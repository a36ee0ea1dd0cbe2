/*
 * Shows a long timeline in a scroll area while building row widgets only for a window around the
 * viewport. A render turns the view into entries with measured or estimated heights and stacks
 * them; placing then builds the window, measures it and sizes the page to the full height.
 * Scrolling, range changes and viewport resizes come back through geometryChanged, which decides
 * whether the end is still followed and places again. The items are pointed to, not copied, so the
 * caller has to keep them alive between renders.
 */
#include "TimelinePane.hpp"

#include "Containers.hpp"
#include "KeyedRows.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "TimelineColumn.hpp"
#include "WorkRow.hpp"

#include <QDesktopServices>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

/// Above the first row and below the last; between rows.
constexpr int timelinePadding = Space::xl, rowGap = 14;

/// "Show earlier activity": plain, 12 points, secondary.
class EarlierRow : public StyledText {
public:
    explicit EarlierRow(std::function<void()> load) {
        setSelectable(false);
        setCursor(Qt::PointingHandCursor);
        onClick = std::move(load);
    }
    void render(Localizer& localizer) {
        setPlain(qs(localizer.tr("Show earlier activity")), Theme::shared().font(TextSize::label),
                 Ink::secondary);
    }
};

/// The reply the agent is writing, from Markdown, below the last row.
class LiveRow : public StyledText {
public:
    explicit LiveRow(std::function<void(const std::string&)> openLink) {
        setLineSpacing(3);
        onLink = std::move(openLink);
        setContentsMargins(0, 0, 0, 0);
    }
    void render(const std::vector<StyledRun>& runs) {
        if (runs == shown_) return;
        shown_ = runs;
        setRuns(runs, TextSize::body, Ink::primary);
    }

private:
    std::vector<StyledRun> shown_;
};

/// The scrolled column on the page's colour, painted by itself and growing at its bottom: a scroll or a
/// longer timeline moves or keeps what is drawn already and draws only what comes into view.
class Page : public QWidget {
public:
    Page() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        // On a resize only the newly exposed area is repainted. With the opaque attribute Qt
        // doesn't clear that area first, so paintEvent has to cover it.
        setAttribute(Qt::WA_StaticContents);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter(this).fillRect(event->rect(), Theme::shared().color(Palette::page));
    }
};

/// The live row inset like the items' texts.
class Inset : public QWidget {
public:
    explicit Inset(QWidget* content) : content_(content) {
        content->setParent(this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The text gets 368 of a width of 400. resizeEvent uses the same sums, so the height is
        // asked for the width the text really gets.
        return content_->heightForWidth(std::max(width - 2 * 16, 1));
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent*) override {
        content_->setGeometry(16, 0, std::max(width() - 32, 1), height());
    }

private:
    QWidget* content_;
};

void openWebLink(const std::string& link) {
    if (opensLink(link)) QDesktopServices::openUrl(QUrl(qs(link)));
}

} // namespace

TimelinePane::TimelinePane(TaskDetailState& state, std::function<void()> changed,
                           std::function<void()> loadEarlier, std::function<Date()> now, QWidget* parent)
    : QWidget(parent), state_(state), loadEarlier_(std::move(loadEarlier)), now_(std::move(now)) {
    // The set is flipped before the callback, so a render made from it already sees the item's new
    // state.
    actions_.toggle = [this, changed = std::move(changed)](std::int64_t id) {
        toggle(state_.expanded, id);
        changed();
    };
    actions_.openLink = openWebLink;

    content_ = new Page;
    column_ = new TimelineColumn(rowGap, content_);
    rows_ = std::make_unique<KeyedRows>(*column_);

    // The column is sized here, to the whole timeline, built or not.
    scroll_ = plainScrollArea();
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(content_);
    scroll_->viewport()->installEventFilter(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(scroll_);
    setMinimumHeight(int(timelineMinimum));

    auto* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] { geometryChanged(); });
    connect(bar, &QScrollBar::valueChanged, this, [this] { geometryChanged(); });
}

TimelinePane::~TimelinePane() = default;

void TimelinePane::render(const TimelineContent& view, const std::vector<TimelineItem>& items) {
    // Read before take replaces the entries and the stack, because the scroll value only has a
    // meaning against the column as it was last placed.
    const auto position = here();
    take(view, items);
    place(position);
}

void TimelinePane::take(const TimelineContent& view, const std::vector<TimelineItem>& items) {
    view_ = view;
    items_ = &items;
    itemsData_ = items.data();
    itemsSize_ = items.size();
    // Entries, sizes and stack share one index, so they are rebuilt together. The sizes are
    // provisional until placeOnce has measured the rows it builds.
    entries_ = columnEntries(view_, items, state_.expanded);
    sizes_.clear();
    sizes_.reserve(entries_.size());
    for (const auto& entry : entries_)
        sizes_.push_back(heights_.height(entry));
    stack_ = RowStack(sizes_, rowGap);
    dirty_ = true;
}

bool TimelinePane::stale() const {
    // The old storage address is only compared, never read, so it may already be freed. Before the
    // first render there are no items and nothing counts as stale.
    return items_ && (items_->data() != itemsData_ || items_->size() != itemsSize_);
}

ReadingPosition TimelinePane::here() const {
    const auto* viewport = scroll_->viewport();
    // The stack begins below the top padding, so the padding comes off the scroll value.
    return readingPosition(entries_, stack_, scroll_->verticalScrollBar()->value() - timelinePadding,
                           viewport->height());
}

void TimelinePane::place(const ReadingPosition& position) {
    if (placing_) {
        // A change of the scroll bar's range or value that this placing made: once more when it is done.
        again_ = true;
        return;
    }
    placing_ = true;
    placeOnce(position);
    // Up to two more passes take in what the first one moved, each from the position as it is
    // then. The limit stops a layout that would keep changing the bar.
    for (int round = 0; again_ && round < 2; ++round) {
        again_ = false;
        placeOnce(here());
    }
    again_ = placing_ = false;
}

void TimelinePane::placeOnce(const ReadingPosition& position) {
    // The rows wait until the pane shows at its size.
    if (!isVisible() || stale()) return;
    auto* bar = scroll_->verticalScrollBar();
    const int viewportWidth = scroll_->viewport()->width(), viewport = scroll_->viewport()->height();
    // Row heights depend on the width, so a new width means a rebuild even at the same offset.
    if (content_->width() != viewportWidth) dirty_ = true;
    if (!dirty_) {
        // Nothing changed but the offset: only a viewport beyond the built rows needs more of them.
        const auto seen =
            stack_.span(bar->value() - timelinePadding, bar->value() - timelinePadding + viewport);
        if (seen.first >= built_.first && seen.second <= built_.second) return;
    }
    // Cleared only here, so a pane that was hidden or out of date above still has its work
    // pending.
    dirty_ = false;

    const int width = TimelineColumn::rowWidth(viewportWidth);
    auto offsetNow = [&] {
        const double end = std::max(2 * timelinePadding + stack_.height() - viewport, 0.0);
        if (state_.following) return end;
        // If the position can't be found among the entries, the bar's present value stands in. The
        // clamp keeps either within the timeline.
        const auto kept = offsetFor(position, entries_, stack_);
        return std::clamp(kept ? *kept + timelinePadding : double(bar->value()), 0.0, end);
    };
    double offset = offsetNow();
    // Built rows measure their heights; a window that measured otherwise than estimated is built again.
    for (int round = 0; round < 3; ++round) {
        // Half a viewport is added above and below: for a height of 600 the window is 1200 tall,
        // so short scrolls stay within built rows.
        const double over = viewport / 2.0, top = offset - timelinePadding;
        built_ = stack_.span(top - over, top + viewport + over);
        const auto rows = build(built_.first, built_.second);
        bool measuredOtherwise = false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto at = built_.first + i;
            const double height = TimelineColumn::rowHeight(*rows[i], width);
            heights_.measured(entries_[at], height);
            measuredOtherwise = measuredOtherwise || height != sizes_[at];
            sizes_[at] = height;
        }
        if (!measuredOtherwise) break;
        // New heights shift the rows below them, so stack and offset are worked out again before
        // the next round picks its window.
        stack_ = RowStack(sizes_, rowGap);
        offset = offsetNow();
    }

    // When the window starts past the last entry there is no top to ask for, and the full height
    // is used.
    const double above = built_.first < stack_.size() ? stack_.top(built_.first) : stack_.height();
    column_->setAbove(int(timelinePadding + above));
    // A short timeline fills the viewport from the top.
    const int height = std::max(int(std::ceil(2 * timelinePadding + stack_.height())), viewport - 1);
    // For a viewport of 600 and a timeline of 200 the page is 599 tall, one less than the
    // viewport, so there is nothing to scroll.
    if (content_->size() != QSize(viewportWidth, height)) content_->resize(viewportWidth, height);
    // Laid out by hand, because the rows or the space above them can change while the page keeps
    // its size and gets no resize.
    column_->setGeometry(content_->rect());
    // While the end is followed, moving the bar is left to geometryChanged and showEnd.
    if (!state_.following && int(std::lround(offset)) != bar->value())
        bar->setValue(int(std::lround(offset)));
}

std::vector<QWidget*> TimelinePane::build(std::size_t first, std::size_t last) {
    auto& localizer = Localizer::shared();
    const auto& items = *items_;
    const auto now = now_();
    // The "earlier" entry shifts the rows by one: with it shown, entry 3 is view_.rows[2].
    const std::size_t rowsFrom = view_.showEarlier ? 1 : 0;
    std::vector<QWidget*> built;
    built.reserve(last - first);
    auto pass = rows_->pass();
    for (auto at = first; at < last; ++at) {
        switch (entries_[at].key.kind) {
        case ColumnKey::Kind::earlier: {
            auto& earlier = pass.row<EarlierRow>(
                "earlier", [this] { return new EarlierRow([this] { loadEarlier_(); }); });
            earlier.render(localizer);
            built.push_back(&earlier);
            break;
        }
        case ColumnKey::Kind::row: {
            const auto& row = view_.rows[at - rowsFrom];
            const auto key = std::to_string(row.id);
            if (row.kind == TimelineRow::Kind::item) {
                auto& shown = pass.row<ItemRow>(key, [this] { return new ItemRow(actions_); });
                shown.render(items[row.items.front()], view_.pro, view_.precise,
                             state_.expanded.contains(row.id), now, localizer);
                built.push_back(&shown);
            } else {
                auto& shown = pass.row<WorkRow>(key, [this] { return new WorkRow(actions_); });
                shown.render(items, row, state_.expanded, now, localizer);
                built.push_back(&shown);
            }
            break;
        }
        case ColumnKey::Kind::live: {
            auto& live = pass.row<Inset>("live", [] { return new Inset(new LiveRow(openWebLink)); });
            static_cast<LiveRow*>(live.content())->render(*view_.live);
            // The Inset has no layout to pass on that its text grew, so the change is announced
            // here.
            live.updateGeometry();
            built.push_back(&live);
            break;
        }
        }
    }
    return built;
}

void TimelinePane::showEnd() {
    // Following is set first so that placing aims at the end, and dirty_ gets it past the shortcut
    // for an unchanged window. The maximum is read afterwards, when the page has its new size.
    state_.following = true;
    dirty_ = true;
    place(here());
    auto* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TimelinePane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placing does nothing while the pane is hidden, so the pending rows are built now.
    dirty_ = true;
    place(here());
}

bool TimelinePane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        dirty_ = true;
        geometryChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void TimelinePane::geometryChanged() {
    const auto* bar = scroll_->verticalScrollBar();
    const auto next = reachOf(bar->maximum(), scroll_->viewport()->height(), bar->value());
    const auto result = follow(reach_, next, state_.following, state_.shrink);
    // Replaced before place, because placing can move the bar and enter this method again, which
    // then has to compare with the newest geometry.
    reach_ = next;
    state_.following = result.following;
    state_.shrink = result.shrink;
    if (result.scrollToEnd)
        // Later, once the scroll view has taken in its new geometry.
        QTimer::singleShot(0, this, [this] {
            auto* bar = scroll_->verticalScrollBar();
            bar->setValue(bar->maximum());
        });
    place(here());
}

} // namespace fb
