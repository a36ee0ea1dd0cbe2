/*
 * Builds the page's widgets once, then brings them up to date from a fresh snapshot: render() asks
 * minePage for a view and hands its parts to the title, track, card, approval card, Now box and
 * the two keyed lists. Clicks go the other way, into the controller or the model, and followed
 * changes in those call render() again. The last view stays in shown_, which tells whether the
 * card must be made again and which the menu is filled from. A render ends by fitting the upper
 * area's height, at once and again from the event loop.
 */
#include "MineGroupPage.hpp"

#include "ApprovalCardWidget.hpp"
#include "Containers.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "Follow.hpp"
#include "Hairline.hpp"
#include "KitButton.hpp"
#include "MineCards.hpp"
#include "MineReportRow.hpp"
#include "MineReviewCard.hpp"
#include "MineSeatRow.hpp"
#include "NowBoxWidget.hpp"
#include "ReadingColumn.hpp"
#include "StageTrack.hpp"
#include "StyledText.hpp"
#include "TeamBox.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace fb {

namespace {

/// The lower area keeps at least this much of the page.
constexpr int lowerLeast = 140;

/// A section heading, and its note after it: 11-point semibold, then regular.
QHBoxLayout* heading(QLabel* title, QLabel* note) {
    // The closing stretch takes the spare width, so title and note stay together at the left.
    auto* line = new QHBoxLayout;
    line->setContentsMargins(Space::xl, 0, Space::xl, 0);
    line->setSpacing(Space::s);
    line->addWidget(title, 0, Qt::AlignBaseline);
    // The team's heading has no note and passes null.
    if (note) line->addWidget(note, 0, Qt::AlignBaseline);
    line->addStretch(1);
    return line;
}

/// A seat row with a hairline above it unless it is the first.
class TeamRow : public QWidget {
public:
    explicit TeamRow(std::function<void(const UUID&)> open) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(1, 0, 1, 0);
        stack->setSpacing(0);
        line_ = new Hairline;
        row_ = new MineSeatRow(std::move(open));
        stack->addWidget(line_);
        stack->addWidget(row_);
    }
    // `first` comes with every render because it belongs to the seat's place in the list: a kept
    // row can become the first, or stop being it, when the other seats change.
    void render(const SeatRowView& view, bool first) {
        line_->setVisible(!first);
        row_->render(view);
    }

private:
    Hairline* line_;
    MineSeatRow* row_;
};

} // namespace

// clock_ is declared ahead of the two watches, so it is already filled when they are constructed
// from it. They must be given clock_ and not `now`, which has been moved from by then.
MineGroupPage::MineGroupPage(AppModel& model, Desktop& desktop, UUID group, std::function<Date()> now,
                             QWidget* parent)
    : QWidget(parent), model_(model), controller_(model, desktop, group), clock_(std::move(now)),
      cardWatch_(clock_, this), approvalWatch_(clock_, this) {
    // The upper area, in the reading column.
    auto* inner = new QWidget;
    auto* top = new QVBoxLayout(inner);
    top->setContentsMargins(0, Space::xs, 0, Space::xxl);
    top->setSpacing(Space::xxl);
    auto* header = new QHBoxLayout;
    header->setSpacing(Space::l);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    title_ = new StyledText;
    status_ = new StyledText;
    status_->setMaxLines(2);
    titles->addWidget(title_);
    titles->addWidget(status_);
    header->addLayout(titles, 1);
    header->addSpacing(Space::s);
    // Made without a text: render() sets the label and the tooltip, so a change of language
    // reaches them.
    stop_ = new KitButton(KitButton::Style::quiet, {});
    connect(stop_, &QAbstractButton::clicked, this, [this] { controller_.stop(); });
    // The shortcut does not go through the button, so it has to check for itself that Stop is
    // shown and enabled. On macOS Qt::CTRL stands for the Command key.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this), &QShortcut::activated, this,
            [this] {
                if (stop_->isVisible() && stop_->isEnabled()) controller_.stop();
            });
    more_ = new KitButton(KitButton::Style::quiet, {}, "ellipsis");
    more_->setSquare(true);
    connect(more_, &QAbstractButton::clicked, this, [this] { showMenu(); });
    header->addWidget(stop_, 0, Qt::AlignTop);
    header->addWidget(more_, 0, Qt::AlignTop);
    top->addLayout(header);
    track_ = new StageTrack;
    top->addWidget(track_);
    // An empty layout that holds the card's place between the track and the approval card;
    // makeCard() fills it.
    cardSlot_ = new QVBoxLayout;
    cardSlot_->setContentsMargins(0, 0, 0, 0);
    top->addLayout(cardSlot_);
    approval_ = new ApprovalCardWidget(clock_);
    // Asked through a callback, so the card gets the watch's answer of that moment and not one
    // stored when the page was built.
    approval_->keysArmed = [this] { return approvalWatch_.armed(); };
    approvalWatch_.follow(approval_);
    nowBox_ = new NowBoxWidget;
    top->addWidget(approval_);
    top->addWidget(nowBox_);
    // Height the scroll area gives beyond the content's own goes below it, not between its parts.
    top->addStretch(1);
    upper_ = plainScrollArea();
    // Kept in a member because fitUpper() measures this widget, not the scroll area around it.
    upperContent_ = onColumn(inner, upper_);
    upper_->setWidget(upperContent_);

    // The lower area: the team and the reports.
    auto* lowerInner = new QWidget;
    auto* bottom = new QVBoxLayout(lowerInner);
    bottom->setContentsMargins(0, Space::xl, 0, Space::xl);
    bottom->setSpacing(Space::xxxl);
    auto* team = new QVBoxLayout;
    team->setSpacing(Space::s);
    teamHeading_ = secondaryLabel(TextSize::small, QFont::DemiBold);
    team->addLayout(heading(teamHeading_, nullptr));
    auto* box = new TeamBox;
    team_ = box;
    seats_ = std::make_unique<KeyedRows>(*box->rows());
    team->addWidget(team_);
    bottom->addLayout(team);
    auto* log = new QVBoxLayout;
    log->setSpacing(Space::s);
    reportsHeading_ = secondaryLabel(TextSize::small, QFont::DemiBold);
    reportsNote_ = secondaryLabel(TextSize::small);
    log->addLayout(heading(reportsHeading_, reportsNote_));
    emptyNote_ = secondaryLabel(TextSize::label);
    emptyNote_->setWordWrap(true);
    emptyNote_->setContentsMargins(Space::xl, 0, Space::xl, 0);
    log->addWidget(emptyNote_);
    auto* list = new QVBoxLayout;
    list->setContentsMargins(Space::xl, 0, Space::xl, 0);
    list->setSpacing(14);
    reports_ = std::make_unique<KeyedRows>(*list);
    log->addLayout(list);
    bottom->addLayout(log);
    bottom->addStretch(1);
    lower_ = plainScrollArea();
    lower_->setWidget(onColumn(lowerInner, lower_));
    // The same figure fitUpper() subtracts from the page's height; the two have to agree or the
    // areas would ask for more than the page has.
    lower_->setMinimumHeight(lowerLeast);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(upper_);
    stack->addWidget(new Hairline);
    // Only the lower area stretches. The upper one has a fixed height from fitUpper(), so whatever
    // it leaves goes to the team and the reports.
    stack->addWidget(lower_, 1);

    followingController_ = followModel(controller_, this, [this] { render(); });
    // Only a change to one of the listed properties renders the page. A view that comes to depend
    // on another model property needs it added here, or the page goes stale.
    followingModel_ = followModel(model_, this,
                                  {AppModel::pGroups, AppModel::pTasks, AppModel::pProjects, AppModel::pMode,
                                   AppModel::pSettings, AppModel::pHost, AppModel::pLink},
                                  [this] { render(); });
    render();
}

MineGroupPage::~MineGroupPage() = default;

void MineGroupPage::render() {
    auto group = controller_.current();
    // When the controller has no current group the page stays as last rendered, shown_ included.
    if (!group) return;
    const auto view = minePage(model_, *group, controller_.expanded(), clock_());
    const auto& theme = Theme::shared();
    title_->setPlain(qs(view.title), theme.font(TextSize::pageTitle, QFont::DemiBold), Ink::primary);
    const auto status = qs(view.status);
    const std::string separator = "  \u00B7  ";
    status_->setRuns({StyledRun{view.status, true}, StyledRun{separator + view.meta}}, TextSize::body,
                     Ink::secondary);
    // The range counts QString's UTF-16 units, not the bytes of view.status: "Läuft" is 5 units
    // but 6 bytes in UTF-8, and the byte count would color part of the separator too.
    status_->setInkRanges({{0, int(status.size()), ink(view.tone)}});
    stop_->setVisible(view.showsStop);
    stop_->setEnabled(!view.unavailable);
    // `unavailable` carries the reason itself: when set it disables Stop and becomes the tooltip.
    setPlainToolTip(stop_, view.unavailable
                               ? qs(*view.unavailable)
                               : qs(fb::tr("Stop every member of the group. It keeps its place and "
                                           "can be resumed.")));
    stop_->setText(menuText(qs(fb::tr("Stop"))));
    more_->setAccessibleName(qs(fb::tr("More actions")));
    std::vector<QString> stops;
    for (const auto& name : view.stops)
        stops.push_back(qs(name));
    track_->setStops(stops, view.stage, view.tone, view.live, qs(view.here));
    track_->setAccessibleName(qs(view.trackAccessibility));

    // An equal card view keeps the widget, and with it the focus and cursor inside. The review
    // card is still rendered each time, because its details and the feedback come from outside the
    // card view.
    if (view.card != shown_.card || languageChanged_) makeCard(view.card);
    if (review_) review_->render(mineReview(model_, *group, controller_.feedback()));

    // Stays empty when the view names no task or the model no longer has it; the approval card is
    // then hidden.
    std::optional<TaskRecord> asking;
    if (view.approvalTask)
        if (auto found = model_.tasks->find(*view.approvalTask); found != model_.tasks->end())
            asking = found->second;
    approval_->setVisible(asking && asking->approval);
    if (auto request = asking && asking->approval ? std::optional(asking->approval->id) : std::nullopt;
        request != asked_) {
        // Another request: seen afresh from now on.
        asked_ = request;
        // No request counts as a value of its own: once the card has gone, asked_ is empty, and
        // even the same request coming back starts a new wait.
        approvalWatch_.fresh();
    }
    if (asking && asking->approval) {
        // Keeps the task's id, not the record, and looks it up again when the user answers. The
        // model gets the current record, and an answer for a task that has gone does nothing.
        approval_->onDecide = [this, task = asking->id](bool approve) {
            if (auto found = model_.tasks->find(task); found != model_.tasks->end())
                model_.decide(found->second, approve);
        };
        approval_->render(fb::approvalCard(model_, *asking, *asking->approval, clock_(), homeFolder()));
    }
    approvalWatch_.update();
    nowBox_->setVisible(view.now.has_value());
    if (view.now) nowBox_->render(*view.now);

    teamHeading_->setText(qs(fb::tr("Team")));
    {
        auto pass = seats_->pass();
        bool first = true;
        for (const auto& seat : view.seats) {
            // The key is the seat's id, not its position, so a seat that moves in the list is
            // still asked for under the same key. The task to open comes from the row, which is
            // why the callback needs only the page.
            pass.row<TeamRow>(
                    seat.seat.string(),
                    [this] { return new TeamRow([this](const UUID& task) { controller_.openSeat(task); }); })
                .render(seat, first);
            first = false;
        }
    }
    reportsHeading_->setText(qs(fb::tr("Reports")));
    reportsNote_->setText(qs(view.reportsNote));
    reportsNote_->setVisible(!view.reportsNote.empty());
    emptyNote_->setText(
        qs(fb::tr("The lead's design comes first. Everything the team reports is listed here.")));
    emptyNote_->setVisible(view.reports.empty());
    {
        auto pass = reports_->pass();
        for (const auto& report : view.reports)
            pass.row<MineReportRow>(report.id.string(),
                                    [this, id = report.id] {
                                        // The id is copied into the callback because `report`
                                        // refers into the local view, which ends with this render,
                                        // while the row can be clicked long after.
                                        return new MineReportRow([this, id] { controller_.toggle(id); });
                                    })
                .render(report);
    }
    // A new report (listed or not) brings the log's end into view; the first showing does not scroll.
    if (reportCount_ && *reportCount_ != view.reportCount)
        QTimer::singleShot(0, lower_, [bar = lower_->verticalScrollBar()] { bar->setValue(bar->maximum()); });
    // Empty until here on the first render. Later any difference scrolls, 3 to 4 as well as 4 to
    // 3, and the scroll is posted so that the bar's maximum is read after the rows have been laid
    // out.
    reportCount_ = view.reportCount;
    // Stored only now: the card check and makeCard() above compare the new view with the previous
    // one.
    shown_ = view;
    fitUpper();
    // Once more after the layouts have settled on the new content.
    QTimer::singleShot(0, this, [this] { fitUpper(); });
}

// Expects shown_ to hold the previous view still, so it has to run before render() stores the new
// one.
void MineGroupPage::makeCard(const MineCardView& view) {
    languageChanged_ = false;
    // Deleting the widget also takes it out of cardSlot_, so the slot never holds two cards.
    // review_ can point at the same object and is cleared with it.
    delete card_;
    card_ = nullptr;
    review_ = nullptr;
    using Kind = MineCardView::Kind;
    switch (view.kind) {
    case Kind::done:
        card_ = mineDoneCard(
            view, [this] { controller_.copyMerge(); }, [this] { controller_.showChanges(); });
        break;
    case Kind::paused:
        // Deleting takes the same perform() path as the menu's entries.
        card_ = minePausedCard(
            view, [this] { controller_.perform(MineMenuEntry::Action::remove); },
            [this] { controller_.resume(); }, [this] { return cardWatch_.armed(); });
        break;
    case Kind::review:
        // One object under two pointers: card_ for the slot and the watch, review_ for its own
        // render call, which follows as soon as makeCard() returns and fills in the content.
        card_ = review_ =
            new MineReviewCard([this](std::string text) { controller_.setFeedback(std::move(text)); },
                               [this] { controller_.showChanges(); },
                               [this](bool pass, bool redo) { controller_.decide(pass, redo); },
                               [this] { return cardWatch_.armed(); });
        break;
    case Kind::none:
        break;
    }
    // A card for another state is seen afresh; one made again in another language keeps its sight.
    cardWatch_.follow(card_);
    // Only the kind is compared. A paused card made again with other texts keeps its sight; a
    // review card that gives way to a done card does not.
    if (view.kind != shown_.card.kind) cardWatch_.fresh();
    if (card_) {
        cardSlot_->addWidget(card_);
        // Shown now, so that the upper area's height counts it.
        card_->show();
    }
    cardWatch_.update();
}

void MineGroupPage::showMenu() {
    QMenu menu(this);
    // Filled from the last render's view, so the entries match what the page shows.
    for (const auto& entry : shown_.menu) {
        if (entry.action == MineMenuEntry::Action::divider) {
            menu.addSeparator();
            continue;
        }
        auto* action = menu.addAction(menuText(qs(entry.label)));
        action->setEnabled(entry.enabled);
        // The action is captured by value. exec() runs its own event loop, in which a render can
        // replace shown_ and leave `entry` dangling before the user chooses.
        connect(action, &QAction::triggered, this,
                [this, chosen = entry.action] { controller_.perform(chosen); });
    }
    // Opens below the button's left edge and returns only when the menu closes, so the menu can
    // live on the stack.
    menu.exec(more_->mapToGlobal(QPoint(0, more_->height())));
}

// Gives the upper area its natural height, or what the page can spare if that is less. With a page
// 800 high, 800 - 140 - 1 leaves 659: content of 500 gets 500 and no scroll bar, content of 900
// gets 659 and scrolls.
void MineGroupPage::fitUpper() {
    // Before the first layout the scroll area may have no width yet; the page's own stands in.
    const int width = upper_->width() > 0 ? upper_->width() : this->width();
    const int natural = upperContent_->heightForWidth(width);
    const int available = std::max(height() - lowerLeast - 1, 0);
    // A page without height has not been laid out, so its content is not taken as too tall.
    const bool scrolls = natural > available && height() > 0;
    upper_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    upper_->setFixedHeight(scrolls ? available : natural);
}

void MineGroupPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both directions matter: the width changes how the texts wrap and so the natural height, the
    // height changes what can be spared.
    fitUpper();
}

void MineGroupPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // Set before render(), since the card's view can be equal in both languages and would not
        // be made again by itself. makeCard() clears it, so with no current group it waits for a
        // later render.
        languageChanged_ = true;
        render();
    }
    QWidget::changeEvent(event);
}

} // namespace fb
