/*
 * Builds the middle column for one task and keeps it in step with the model. Model changes reach
 * the observer, which queues a single refresh for the next pass of the event loop; changes made in
 * the filter bar or the timeline refresh at once. A refresh looks the task up by id, hands each
 * section its part and ends by fitting the top block to the height left over. The filter bar,
 * timeline and composer share one view state by reference, and a dirty flag spares the timeline
 * when nothing it shows has changed.
 */
#include "TaskDetailView.hpp"

#include "Containers.hpp"
#include "Inks.hpp"
#include "Marks.hpp"
#include "ReadingColumn.hpp"
#include "StageTrack.hpp"
#include "StateCardViews.hpp"
#include "TaskDetailComposerView.hpp"
#include "TaskDetailHeaderView.hpp"
#include "TaskDetailNowView.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "TimelineView.hpp"

#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/TaskDetailNow.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace fb {

/// Back to the Mine group: a chevron, the group's title and the seat, in the accent colour.
class TaskDetailView::BackLink : public QWidget {
public:
    explicit BackLink(AppModel& model) : model_(model) { setCursor(Qt::PointingHandCursor); }

    void set(const fb::BackLink& link) {
        // An equal link stops here, so a refresh that changes nothing costs no new layout or
        // repaint.
        if (link == shown_) return;
        shown_ = link;
        setPlainToolTip(this, qs(link.tooltip));
        // The size hint follows the title and seat, so the layout has to ask for it again.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        // Rounded up so that the last glyph is not cut: a text 87.2 wide asks for 88.
        return {int(std::ceil(width(qs(shown_.title), qs(shown_.seat)))),
                int(std::ceil(QFontMetricsF(font12()).height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto& theme = Theme::shared();
        painter.setPen(theme.color(Palette::accent));
        painter.setFont(theme.symbolFont(10, QFont::DemiBold));
        const QFontMetricsF symbols(painter.font());
        const auto chevron = symbolText("chevron.left");
        painter.drawText(QRectF(0, 0, symbols.horizontalAdvance(chevron), height()), Qt::AlignCenter,
                         chevron);
        double x = symbols.horizontalAdvance(chevron) + 6;
        const QFontMetricsF metrics(font12());
        // Drawing text at a point takes the baseline, not the top. In a height of 20, a font 15
        // high with an ascent of 12 gets 2.5 + 12 = 14.5.
        const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        painter.setFont(font12());
        const auto title = qs(shown_.title);
        painter.drawText(QPointF(x, baseline), title);
        x += metrics.horizontalAdvance(title) + 6;
        painter.setPen(inkColor(Ink::secondary));
        painter.drawText(QPointF(x, baseline), qs(shown_.seat));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A press that is dragged off the link and let go outside it does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            backToGroup(model_, shown_.group);
    }

private:
    static QFont font12() { return Theme::shared().font(12); }
    // Must add up the same pieces and gaps that paintEvent draws: chevron 8, title 40 and seat 30
    // give 8 + 6 + 40 + 6 + 30 = 90. A gap changed in one place only would cut the seat or leave
    // space after it.
    static double width(const QString& title, const QString& seat) {
        const QFontMetricsF metrics(font12());
        return QFontMetricsF(Theme::shared().symbolFont(10, QFont::DemiBold))
                   .horizontalAdvance(symbolText("chevron.left")) +
               6 + metrics.horizontalAdvance(title) + 6 + metrics.horizontalAdvance(seat);
    }

    AppModel& model_;
    fb::BackLink shown_;
};

TaskDetailView::TaskDetailView(AppModel& model, Desktop& desktop, UUID task, std::function<Date()> now,
                               QWidget* parent)
    : QWidget(parent), model_(model), task_(task), clock_(std::move(now)) {
    // The top block, in the reading column.
    auto* inner = new QWidget;
    topStack_ = new QVBoxLayout(inner);
    topStack_->setContentsMargins(0, 6, 0, 20);
    topStack_->setSpacing(20);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(12);
    back_ = new BackLink(model_);
    header_ = new TaskHeaderWidget(model_, desktop);
    // Left alignment keeps the link at its hinted width, so the empty space beside it is not
    // clickable.
    heading->addWidget(back_, 0, Qt::AlignLeft);
    heading->addWidget(header_);
    topStack_->addLayout(heading);
    track_ = new FernTrack;
    topStack_->addWidget(track_);
    card_ = new StateCardSlot(model_, desktop, clock_);
    topStack_->addWidget(card_);
    now_ = new NowBoxWidget;
    topStack_->addWidget(now_);
    // Height the block is given beyond its content goes below it, not between the header's lines.
    topStack_->addStretch(1);
    topContent_ = onColumn(inner);
    top_ = plainScrollArea();
    top_->setWidget(topContent_);
    // A card that settles its height after it shows asks its parents for a new layout: fit again then.
    topContent_->installEventFilter(this);
    top_->viewport()->installEventFilter(this);

    line_ = new Hairline;
    bar_ = new TimelineFilterBar(state_, [this] { timelineChanged(); });
    timeline_ = new TimelinePane(
        model_, state_, [this] { timelineChanged(); }, clock_);
    composer_ = new TaskComposerWidget(model_, state_, [this] { timeline_->showEnd(); });

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(top_);
    stack->addWidget(line_);
    stack->addWidget(bar_);
    // The only section with a stretch factor: it takes the height the others leave.
    stack->addWidget(timeline_, 1);
    stack->addWidget(composer_);

    // The first group of properties also marks the timeline for drawing; the second redraws only
    // the sections around it.
    observing_ = model_.observe([this](int property) {
        switch (property) {
        case AppModel::pItems:
        case AppModel::pLive:
        case AppModel::pHasEarlier:
        case AppModel::pMode:
            schedule(true);
            break;
        case AppModel::pTasks:
        case AppModel::pSettings:
        case AppModel::pProjects:
        case AppModel::pGroups:
        case AppModel::pShowInspector:
        case AppModel::pHost:
            schedule(false);
            break;
        default:
            break;
        }
    });
    refresh();
}

TaskDetailView::~TaskDetailView() = default;

QWidget* TaskDetailView::backLink() const {
    return back_;
}

void TaskDetailView::schedule(bool timeline) {
    // The mark adds up over the queued calls: true followed by false still draws the timeline.
    timelineDirty_ = timelineDirty_ || timeline;
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct refresh in the meantime has cleared the flag and drawn everything, so the timer
        // then has nothing to do.
        if (pending_) refresh();
    });
}

void TaskDetailView::timelineChanged() {
    timelineDirty_ = true;
    refresh();
}

void TaskDetailView::refresh() {
    // Cleared before drawing, so that a change arriving during the refresh can queue another.
    pending_ = false;
    auto found = model_.tasks->find(task_);
    // With the task gone, the sections keep what they last showed, and the timeline's mark stays
    // set.
    if (found == model_.tasks->end()) return;
    const auto& task = found->second;
    const auto view = taskDetail(model_, task, state_);

    back_->setVisible(view.back.has_value());
    if (view.back) back_->set(*view.back);
    header_->present(task);
    track_->present(fernTrack(task));
    card_->present(task);
    const auto box = fb::nowBox(model_, task);
    now_->setVisible(box.has_value());
    if (box) now_->present(*box);

    line_->show();
    bar_->setVisible(view.filterBar);
    if (view.filterBar) bar_->present(model_.items());
    if (timelineDirty_) {
        timelineDirty_ = false;
        timeline_->present(view.filter);
    }
    composer_->setVisible(view.composer);
    if (view.composer) composer_->present(task);
    // Comes last because the fit reads which sections are hidden and how high their new content
    // is.
    fitTop();
}

void TaskDetailView::fitTop() {
    const int width = top_->width() > 0 ? top_->width() : this->width();
    const int natural = topContent_->heightForWidth(width);
    // Starts with 1 for the line. In a column 600 high, a bar of 30 and a composer of 50 make 81,
    // which leaves 519 for the top block and the timeline to share.
    int fixed = 1;
    // isHidden tells whether the section itself was hidden; isVisible would also be false while
    // the window is not yet shown.
    if (!bar_->isHidden()) fixed += bar_->heightForWidth(width);
    if (!composer_->isHidden()) fixed += composer_->sizeHint().height();
    const auto fit = fb::topBlock(natural, height() - fixed);
    top_->setVerticalScrollBarPolicy(fit.scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    top_->setFixedHeight(int(fit.height));
}

bool TaskDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && (watched == topContent_ || watched == top_->viewport()) &&
        !fitting_) {
        // Several requests in one pass lead to one fit, which runs after the layout has dealt with
        // them. The event itself is passed on, not swallowed.
        fitting_ = true;
        QTimer::singleShot(0, this, [this] {
            fitting_ = false;
            fitTop();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TaskDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitTop();
}

void TaskDetailView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The timeline's texts change with the language too, though its items did not.
        timelineDirty_ = true;
        refresh();
    }
    QWidget::changeEvent(event);
}

} // namespace fb
