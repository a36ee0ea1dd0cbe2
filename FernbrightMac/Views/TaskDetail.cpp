#include "TaskDetail.hpp"

#include "Containers.hpp"
#include "FillMenu.hpp"
#include "Follow.hpp"
#include "Hairline.hpp"
#include "Inks.hpp"
#include "KitButton.hpp"
#include "NowBoxWidget.hpp"
#include "ReadingColumn.hpp"
#include "StageTrack.hpp"
#include "StateCardSlot.hpp"
#include "StyledText.hpp"
#include "TaskComposerWidget.hpp"
#include "TaskHeaderWidget.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "TimelineFilterBar.hpp"
#include "TimelinePane.hpp"

#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/FernTrackView.hpp"
#include "FernbrightMac/Core/NowBoxView.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Core/TaskComposerView.hpp"
#include "FernbrightMac/Core/TaskHeaderView.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace fb {

namespace {

/// The widget's height at `width`: from its size hint where its height does not follow its width.
int heightAt(const QWidget& widget, int width) {
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

} // namespace

/// Back to the Mine group: a chevron, the group's title and the seat, in the accent colour.
class TaskDetail::BackLink : public QWidget {
public:
    explicit BackLink(std::function<void(const UUID& group)> back) : back_(std::move(back)) {
        setCursor(Qt::PointingHandCursor);
    }

    void set(const fb::BackLink& link) {
        if (link == shown_) return;
        shown_ = link;
        setPlainToolTip(this, qs(link.tooltip));
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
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
        const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        painter.setFont(font12());
        const auto title = qs(shown_.title);
        painter.drawText(QPointF(x, baseline), title);
        x += metrics.horizontalAdvance(title) + 6;
        painter.setPen(inkColor(Ink::secondary));
        painter.drawText(QPointF(x, baseline), qs(shown_.seat));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            back_(shown_.group);
    }

private:
    static QFont font12() { return Theme::shared().font(TextSize::label); }
    static double width(const QString& title, const QString& seat) {
        const QFontMetricsF metrics(font12());
        return QFontMetricsF(Theme::shared().symbolFont(10, QFont::DemiBold))
                   .horizontalAdvance(symbolText("chevron.left")) +
               6 + metrics.horizontalAdvance(title) + 6 + metrics.horizontalAdvance(seat);
    }

    std::function<void(const UUID& group)> back_;
    fb::BackLink shown_;
};

TaskDetail::TaskDetail(AppModel& model, Desktop& desktop, UUID task, std::function<Date()> now,
                       QWidget* parent)
    : QWidget(parent), model_(model), desktop_(desktop), task_(task), clock_(std::move(now)),
      home_(homeFolder()) {
    // The top block, in the reading column.
    // The back link and the header stay in view above it: a tall card scrolls under them.
    auto* headingInner = new QWidget;
    auto* heading = new QVBoxLayout(headingInner);
    heading->setContentsMargins(0, Space::xs, 0, 0);
    heading->setSpacing(Space::l);
    back_ = new BackLink([this](const UUID& group) { backToGroup(model_, group); });
    header_ = new TaskHeaderWidget;
    header_->onCommand = [this](const CommandOp& op) { model_.run(op); };
    header_->onMenu = [this](QMenu& menu) {
        if (const auto* task = record()) fillTaskMenu(menu, model_, *task, desktop_);
    };
    heading->addWidget(back_, 0, Qt::AlignLeft);
    heading->addWidget(header_);
    heading_ = onColumn(headingInner);
    auto* inner = new QWidget;
    topStack_ = new QVBoxLayout(inner);
    topStack_->setContentsMargins(0, Space::xxl, 0, Space::xxl);
    topStack_->setSpacing(Space::xxl);
    track_ = new FernTrack;
    topStack_->addWidget(track_);
    card_ = new StateCardSlot(clock_);
    // The card's buttons act on the task as the model holds it now.
    card_->onAction = [this](CardAction action) {
        if (const auto* task = record()) perform(action, *task, model_, desktop_);
    };
    card_->onDecide = [this](bool approve) {
        if (const auto* task = record()) model_.decide(*task, approve);
    };
    card_->movedOnAnswer = [this]() -> std::optional<Date> {
        const auto& moved = model_.movedOn();
        if (moved && moved->task == task_) return moved->answered;
        return std::nullopt;
    };
    topStack_->addWidget(card_);
    now_ = new NowBoxWidget;
    topStack_->addWidget(now_);
    // Height the block is given beyond its content goes below it, not between the header's lines.
    topStack_->addStretch(1);
    topContent_ = onColumn(inner);
    top_ = plainScrollArea();
    top_->setWidget(topContent_);
    // The user's own scroll keeps its place.
    connect(top_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { revealCard_ = false; });
    connect(top_->verticalScrollBar(), &QAbstractSlider::rangeChanged, this, [this] { revealCard(); });
    // A card that settles its height after it shows asks its parents for a new layout: fit again then.
    topContent_->installEventFilter(this);
    top_->viewport()->installEventFilter(this);
    heading_->installEventFilter(this);

    line_ = new Hairline;
    const auto timelineChanged = [this] { render(true); };
    bar_ = new TimelineFilterBar;
    bar_->onFilter = [this, timelineChanged](TimelineFilter filter) {
        state_.filter = filter;
        timelineChanged();
    };
    bar_->onExpandAll = [this, timelineChanged] {
        expandAll(state_.expanded, model_.items());
        timelineChanged();
    };
    bar_->onCollapseAll = [this, timelineChanged] {
        collapseAll(state_.expanded);
        timelineChanged();
    };
    timeline_ = new TimelinePane(
        state_, timelineChanged, [this] { state_.earlier.start(model_); }, clock_);
    auto* noteBox = new QWidget;
    auto* noteMargins = new QVBoxLayout(noteBox);
    noteMargins->setContentsMargins(Space::xxl, Space::l, Space::xxl, Space::xs);
    note_ = new StyledText;
    note_->setSelectable(false);
    noteMargins->addWidget(note_);
    noteBox->hide();
    composer_ = new TaskComposerWidget;
    composer_->onDraft = [this](const std::string& draft) {
        state_.draft = draft;
        renderComposer();
    };
    composer_->onFocus = [this](bool focused) {
        state_.composing = focused;
        renderComposer();
    };
    composer_->onSend = [this] { sendMessage(); };

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(heading_);
    stack->addWidget(top_);
    stack->addWidget(line_);
    stack->addWidget(bar_);
    stack->addWidget(noteBox);
    stack->addWidget(timeline_, 1);
    stack->addWidget(composer_);

    following_ = followModel(
        model_, this,
        {AppModel::pItems, AppModel::pLive, AppModel::pHasEarlier, AppModel::pMode, AppModel::pTasks,
         AppModel::pSettings, AppModel::pProjects, AppModel::pGroups, AppModel::pShowInspector,
         AppModel::pHost, AppModel::pLink, AppModel::pLooks},
        [this](const ModelChanges& changes) {
            render(changes.any({AppModel::pItems, AppModel::pLive, AppModel::pHasEarlier, AppModel::pMode}));
            // The user chose the task again: they look at what it shows now.
            if (changes.any({AppModel::pLooks}) && model_.selection() == task_) card_->look();
        });
    render();
    // The card the user's own choice brought on screen is the one they chose to see.
    if (model_.selection() == task_ && model_.userChose()) card_->look();
}

TaskDetail::~TaskDetail() {
    // The children outlive this object's members: the focus leaving the follow-up field as they go must
    // not reach the state it would write.
    composer_->onFocus = nullptr;
    composer_->onDraft = nullptr;
}

QWidget* TaskDetail::backLink() const {
    return back_;
}

const TaskRecord* TaskDetail::record() const {
    auto found = model_.tasks->find(task_);
    return found == model_.tasks->end() ? nullptr : &found->second;
}

void TaskDetail::render() {
    render(true);
}

void TaskDetail::render(bool timeline) {
    const auto* found = record();
    if (!found) return;
    const auto& task = *found;
    const auto view = taskDetail(model_, task, state_);

    back_->setVisible(view.back.has_value());
    if (view.back) back_->set(*view.back);
    header_->render(taskHeader(model_, task));
    track_->render(fernTrack(task));
    const auto card = stateCardView(model_, task, clock_(), home_);
    if (card.kind != cardKind_) {
        cardKind_ = card.kind;
        revealCard_ = card.kind != StateCardKind::none;
    }
    card_->render(card);
    const auto box = fb::nowBox(model_, task);
    now_->setVisible(box.has_value());
    if (box) now_->render(*box);

    line_->show();
    bar_->setVisible(view.filterBar);
    if (view.filterBar) bar_->render(fb::filterBar(model_.items(), state_.filter, state_.expanded));
    if (timeline) timeline_->render(timelineContent(model_, view.filter), model_.items());
    // What the view says of the service follows the link to it both ways, whatever the timeline does.
    const auto note = activityNote(model_);
    note_->parentWidget()->setVisible(note.has_value());
    if (note) note_->setPlain(qs(fb::tr(*note)), Theme::shared().font(TextSize::label), Ink::secondary);
    composer_->setVisible(view.composer);
    if (view.composer) composer_->render(taskComposer(model_, task, state_));
    fitTop();
}

void TaskDetail::renderComposer() {
    if (const auto* task = record()) composer_->render(taskComposer(model_, *task, state_));
}

void TaskDetail::sendMessage() {
    const auto* task = record();
    if (!task || !send(state_, model_, *task)) return;
    // The draft is already empty; the field follows it.
    composer_->clear();
    renderComposer();
    timeline_->showEnd();
}

void TaskDetail::fitTop() {
    const int width = top_->width() > 0 ? top_->width() : this->width();
    int fixed = 1 + heightAt(*heading_, width);
    if (!bar_->isHidden()) fixed += heightAt(*bar_, width);
    if (!note_->parentWidget()->isHidden()) fixed += heightAt(*note_->parentWidget(), width);
    if (!composer_->isHidden()) fixed += composer_->sizeHint().height();
    // Where the block would not fit with the stage track, the track gives way whole: scrolled half away,
    // its labels would show cut under the header. The header names the stage meanwhile.
    const int trackRoom = track_->sizeHint().height() + topStack_->spacing();
    int natural = heightAt(*topContent_, width) + (track_->isHidden() ? trackRoom : 0);
    // However low the column, the card's buttons show whole: the timeline gives way below its minimum.
    const int least = cardButtons();
    const bool trackFits = !fb::topBlock(natural, height() - fixed, least).scrolls;
    if (track_->isHidden() == trackFits) track_->setVisible(trackFits);
    if (!trackFits) natural -= trackRoom;
    const auto fit = fb::topBlock(natural, height() - fixed, least);
    top_->setVerticalScrollBarPolicy(fit.scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Where the card's buttons take from the timeline's least height, it gets what remains: a least height
    // it cannot have would push the block over it.
    const int remaining = height() - fixed - int(fit.height);
    const bool buttonsTake =
        least > 0 && remaining < int(fb::timelineMinimum) && fit.height > 0 && isVisible();
    timeline_->setMinimumHeight(buttonsTake ? std::max(remaining, 0) : int(fb::timelineMinimum));
    // A block that grows over the sections below as they lie now moves them at once: fitted while the
    // column's layout is under way, they would otherwise wait for its next change.
    const bool over = top_->y() + int(fit.height) > line_->y();
    top_->setFixedHeight(int(fit.height));
    if (over) {
        layout()->activate();
        // The timeline lost that height at once; one that follows its end keeps it whole in view.
        if (state_.following) timeline_->showEnd();
    }
    revealCard();
}

int TaskDetail::cardButtons() const {
    if (card_->isHidden()) return 0;
    QRect extent;
    for (const auto* button : card_->buttons())
        if (button->isVisibleTo(card_))
            extent |= QRect(button->mapTo(topContent_, QPoint(0, 0)), button->size());
    return extent.isValid() ? extent.height() : 0;
}

void TaskDetail::revealCard() {
    auto* bar = top_->verticalScrollBar();
    if (!revealCard_ || bar->maximum() == 0 || !card_->isVisibleTo(this)) return;
    // The card's foot, where its buttons are, in view; what lies above the card gives way first. In a
    // view too low for the whole card, the margin below its buttons gives way before its top.
    const int room = top_->viewport()->height();
    const int top = card_->mapTo(topContent_, QPoint(0, 0)).y();
    const int foot = top + card_->height();
    int buttons = top;
    for (const auto* button : card_->buttons())
        buttons = std::max(buttons, button->mapTo(topContent_, QPoint(0, button->height())).y());
    bar->setValue(std::max({0, buttons - room, std::min(top, foot - room)}));
}

bool TaskDetail::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest &&
        (watched == topContent_ || watched == top_->viewport() || watched == heading_) && !fitting_) {
        fitting_ = true;
        QTimer::singleShot(0, this, [this] {
            fitting_ = false;
            fitTop();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TaskDetail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitTop();
}

void TaskDetail::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

} // namespace fb
