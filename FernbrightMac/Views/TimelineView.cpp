/*
 * Shows the task's timeline in a scroll area and, above it, the bar of filter chips. Each present
 * of the pane derives the view from the model and names its rows in order to the keyed rows, which
 * fill the column. Scroll bar changes and viewport resizes meet in geometryChanged, which decides
 * whether the end is still followed and, if so, scrolls there a moment later. Pane and bar share
 * the screen's TaskDetailState: presses change it first and then call the owner's callback, and it
 * has to outlive both widgets.
 */
#include "TimelineView.hpp"

#include "Buttons.hpp"
#include "Containers.hpp"
#include "Flow.hpp"
#include "KeyedRows.hpp"
#include "ReadingColumn.hpp"
#include "StyledText.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "TimelineColumn.hpp"

#include <QDesktopServices>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace fb {

namespace {

constexpr int padding = 16, rowGap = 14;

/// "Show earlier activity": plain, 12 points, secondary.
class EarlierRow : public StyledText {
public:
    explicit EarlierRow(std::function<void()> load) {
        setSelectable(false);
        setCursor(Qt::PointingHandCursor);
        onClick = std::move(load);
    }
    void present(Localizer& localizer) {
        setPlain(qs(localizer.tr("Show earlier activity")), Theme::shared().font(12), Ink::secondary);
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
    void present(const std::vector<StyledRun>& runs) {
        // The same runs again leave the text as it is, so a present for some other change costs
        // only the comparison.
        if (runs == shown_) return;
        shown_ = runs;
        setRuns(runs, 13, Ink::primary);
    }

private:
    std::vector<StyledRun> shown_;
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
        // A width of 400 leaves 368 for the text, and the floor of 1 covers widths of 32 or less.
        // resizeEvent has to keep the same insets, or the height would belong to another width.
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

TimelinePane::TimelinePane(AppModel& model, TaskDetailState& state, std::function<void()> changed,
                           std::function<Date()> now, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), now_(std::move(now)) {
    // The expanded set changes before the callback runs, so a present made from it draws the item
    // in its new state.
    actions_.toggle = [this, changed = std::move(changed)](std::int64_t id) {
        toggle(state_.expanded, id);
        changed();
    };
    actions_.openLink = openWebLink;

    auto* inner = new QWidget;
    column_ = new TimelineColumn(rowGap, inner);
    column_->setContentsMargins(0, padding, 0, padding);
    rows_ = std::make_unique<KeyedRows>(*column_);
    content_ = onColumn(inner);
    content_->setAutoFillBackground(false);

    scroll_ = plainScrollArea();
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

// Defined here because destroying the unique_ptr needs the complete KeyedRows, which the header
// only declares.
TimelinePane::~TimelinePane() = default;

void TimelinePane::present(TimelineFilter filter) {
    auto& localizer = Localizer::shared();
    const auto view = timelineContent(model_, filter);
    const auto& items = model_.items();
    const auto now = now_();
    // The rows are named in display order: the "earlier" row, the view's rows, then the live
    // reply.
    auto pass = rows_->pass();
    if (view.showEarlier)
        pass.row<EarlierRow>("earlier",
                             [this] { return new EarlierRow([this] { state_.earlier.start(model_); }); })
            .present(localizer);
    for (const auto& row : view.rows) {
        // An id gives only digits, perhaps with a minus sign, so it can't clash with the keys
        // "earlier" and "live".
        const auto key = std::to_string(row.id);
        // row.items holds indexes into the model's items. An item row draws the first, so {7}
        // shows items[7] and an empty list isn't allowed; a work row gets all the items and picks
        // its own through the row.
        if (row.kind == TimelineRow::Kind::item)
            pass.row<ItemRow>(key, [this] { return new ItemRow(actions_); })
                .present(items[row.items.front()], view.pro, view.precise, state_.expanded.contains(row.id),
                         now, localizer);
        else
            pass.row<WorkRow>(key, [this] { return new WorkRow(actions_); })
                .present(items, row, state_.expanded, now, localizer);
    }
    if (view.live) {
        auto& live = pass.row<Inset>("live", [] { return new Inset(new LiveRow(openWebLink)); });
        // The cast holds because the factory for this key always puts a LiveRow in the Inset.
        static_cast<LiveRow*>(live.content())->present(*view.live);
        // The Inset has no layout of its own to report a longer text, so its new height is
        // announced here.
        live.updateGeometry();
    }
}

void TimelinePane::showEnd() {
    state_.following = true;
    // A pending layout is carried out first; otherwise the bar's maximum could still be that of
    // the old content.
    content_->layout()->activate();
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
}

bool TimelinePane::eventFilter(QObject* watched, QEvent* event) {
    // The event is only watched and still passed on. For a viewport of 600 the minimum becomes
    // 599, so a short timeline doesn't scroll.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        // A short timeline fills the viewport from the top.
        content_->setMinimumHeight(std::max(scroll_->viewport()->height() - 1, 0));
        geometryChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void TimelinePane::geometryChanged() {
    const auto* bar = scroll_->verticalScrollBar();
    const auto next = reachOf(bar->maximum(), scroll_->viewport()->height(), bar->value());
    const auto result = follow(reach_, next, state_.following, state_.shrink);
    // The old reach is needed by follow to see what changed, so it is replaced only after that
    // call.
    reach_ = next;
    state_.following = result.following;
    state_.shrink = result.shrink;
    if (!result.scrollToEnd) return;
    // Later, once the scroll view has taken in its new geometry.
    QTimer::singleShot(0, this, [this] {
        // The maximum is read when the timer fires, not when it was started. With the pane as its
        // context, the timer is dropped if the pane is destroyed first.
        auto* bar = scroll_->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

TimelineFilterBar::TimelineFilterBar(TaskDetailState& state, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), state_(state), changed_(std::move(changed)) {
    auto* inner = new QWidget;
    flow_ = new Flow(6, inner);
    for (auto filter : allCases<TimelineFilter>()) {
        auto* chip = new KitButton(KitButton::Style::chip, {});
        connect(chip, &QAbstractButton::clicked, this, [this, filter] {
            state_.filter = filter;
            changed_();
        });
        flow_->addWidget(chip);
        chips_.push_back(chip);
    }
    expandAll_ = new KitButton(KitButton::Style::chip, {}, "arrow.up.left.and.arrow.down.right");
    connect(expandAll_, &QAbstractButton::clicked, this, [this] {
        // Before the first present there are no items to expand, but the callback still runs. The
        // fb:: is needed because the member expandAll hides the free function.
        if (items_) fb::expandAll(state_.expanded, *items_);
        changed_();
    });
    collapseAll_ = new KitButton(KitButton::Style::chip, {}, "arrow.down.right.and.arrow.up.left");
    connect(collapseAll_, &QAbstractButton::clicked, this, [this] {
        fb::collapseAll(state_.expanded);
        changed_();
    });
    flow_->addWidget(expandAll_);
    flow_->addWidget(collapseAll_);
    auto* column = new ReadingColumn(this);
    column->addWidget(inner);
    inner->setContentsMargins(0, 10, 0, 0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TimelineFilterBar::present(const std::vector<TimelineItem>& items) {
    // Kept for a later press on Expand All, so the vector has to stay alive until the next
    // present.
    items_ = &items;
    const auto view = filterBar(items, state_.filter, state_.expanded);
    // Chips and views are paired by position, which relies on both following the order of
    // allCases; the shorter list ends the loop.
    for (std::size_t i = 0; i < chips_.size() && i < view.chips.size(); ++i) {
        const auto& chip = view.chips[i];
        auto title = qs(chip.title);
        if (chips_[i]->text() != title) {
            chips_[i]->setText(title);
            chips_[i]->updateGeometry();
        }
        chips_[i]->setActive(chip.active);
        chips_[i]->setEnabled(chip.enabled);
    }
    for (auto [button, title] :
         {std::pair{expandAll_, &view.expandAll}, std::pair{collapseAll_, &view.collapseAll}})
        if (button->text() != qs(*title)) {
            button->setText(qs(*title));
            button->updateGeometry();
        }
    // Only Collapse All is switched on and off here; Expand All stays enabled as it was built.
    collapseAll_->setEnabled(view.canCollapse);
}

int TimelineFilterBar::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

} // namespace fb
