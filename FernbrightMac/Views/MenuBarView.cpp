/*
 * Builds the tray panel from a header that is made once and a list of entries that is thrown away
 * and remade when the view computed from the model changes. A model notice only marks a refresh as
 * due, so several notices in one turn of the event loop lead to a single rebuild. refresh()
 * compares the new view with the last one, then deletes the old widgets and adds new ones, keeping
 * the map, the order and the layout in step. Clicks go back to the model or to the actions handed
 * in, and the model's next notice brings their effect into view.
 */
#include "MenuBarView.hpp"

#include "Buttons.hpp"
#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Core/StatusBar.hpp"
#include "FernbrightMac/Core/TaskRow.hpp"
#include "FooterLine.hpp"
#include "Inks.hpp"
#include "Marks.hpp"
#include "Panel.hpp"
#include "RowFill.hpp"
#include "RowTick.hpp"
#include "StageTrack.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace fb {

namespace {

/// The approval card's frame: the warning's soft colour, bordered in the warning colour, radius 10.
class CardFrame : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        auto& theme = Theme::shared();
        paintPanel(painter, rect(), 10, theme.color(Palette::warnSoft), theme.color(Palette::warn));
    }
};

/// The command's box on the code colour, radius 6.
class CodeFrame : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        auto& theme = Theme::shared();
        paintPanel(painter, rect(), 6, theme.color(Palette::code), theme.color(Palette::line));
    }
};

// Both labels are blank until present() fills them. The count is set to keep its width, which
// leaves the title to give way when space is short.
class SectionTitle : public QWidget {
public:
    SectionTitle() {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        title_ = new ElidedLabel(Theme::shared().font(11, QFont::DemiBold));
        count_ = new ElidedLabel(Theme::shared().font(11, QFont::DemiBold));
        count_->setKeepsWidth(true);
        row->addWidget(title_);
        row->addWidget(count_);
        row->addStretch(1);
    }
    void present(const QString& title, std::int64_t count, Ink ink) {
        title_->set(title, ink);
        count_->set(QString::number(count), ink);
    }

private:
    ElidedLabel* title_;
    ElidedLabel* count_;
};

} // namespace

MenuBarView::MenuBarView(AppModel& model, Actions actions, std::function<Date()> now, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), now_(std::move(now)) {
    // card() measures its command text against this same 340 and the margins of 14 below, so a
    // change here must be made there too.
    setFixedWidth(340);
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(14, 14, 14, 14);
    stack_->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel("Fern Bright", 13, QFont::DemiBold));
    header->addStretch(1);
    dot_ = new StatusDot;
    status_ = new ElidedLabel(Theme::shared().font(12), Ink::secondary);
    status_->setKeepsWidth(true);
    header->addWidget(dot_);
    header->addWidget(status_);
    stack_->addLayout(header);
    // shown_ is true while a refresh is queued, and further notices are dropped until refresh()
    // clears it.
    observing_ = model_.observe([this](int) {
        if (shown_) return;
        shown_ = true;
        // Putting the rebuild off to the event loop matters because refresh() deletes the rows and
        // cards: a button whose click changes the model must not be deleted while its own signal
        // is still running. With this as context, the timer does nothing once the panel is gone.
        QTimer::singleShot(0, this, [this] { refresh(); });
    });
    // The first fill runs directly, so the panel has its entries as soon as it is constructed.
    refresh();
}

// Gives null for an unknown key. The pointer holds only until the next rebuild, which deletes the
// widget.
QWidget* MenuBarView::item(const std::string& key) const {
    auto found = items_.find(key);
    return found == items_.end() ? nullptr : found->second;
}

void MenuBarView::openMain() {
    // Without an action the panel still closes.
    if (actions_.openMain) actions_.openMain();
    // The panel goes once the main window is in front; no desktop here closes it by itself.
    close();
}

QWidget* MenuBarView::taskRow(const TaskRecord& task) {
    auto* row = new RowFill(false);
    row->setFixedHeight(28);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(new MiniFern(task), 0, Qt::AlignVCenter);
    auto* title = new ElidedLabel(Theme::shared().font(13));
    title->setText(qs(shownTitle(task)));
    auto* status = new ElidedLabel(Theme::shared().font(12), statusInk(task));
    status->setText(qs(trText(task.statusLabel())));
    status->setKeepsWidth(true);
    line->addWidget(title, 1);
    line->addSpacing(6);
    line->addWidget(status);
    // Keeps only the id, so the click selects whatever the model holds under it by then.
    row->onClick = [this, id = task.id] {
        model_.select(id);
        openMain();
    };
    return row;
}

// The task must carry an approval, because the command and the folder are read straight from it.
// The closures take copies of the record, since the caller's reference need not last as long as
// the card.
QWidget* MenuBarView::card(const TaskRecord& task) {
    auto& theme = Theme::shared();
    auto* frame = new CardFrame;
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* title = new ElidedLabel(theme.font(13, QFont::DemiBold));
    title->setText(qs(shownTitle(task)));
    auto* clock = new ElidedLabel(theme.font(11, QFont::Normal, true), Ink::secondary);
    clock->setKeepsWidth(true);
    // Called once at once so the clock isn't blank before the first tick. The connection has the
    // label as its context, so deleting the card in a rebuild also ends its ticks.
    auto tick = [clock, task, this] { clock->setText(qs(rowClock(task, now_()))); };
    tick();
    connect(&rowTick(), &QTimer::timeout, clock, tick);
    top->addWidget(title, 1);
    top->addWidget(clock);
    stack->addLayout(top);

    auto* code = new CodeFrame;
    auto* codeLayout = new QVBoxLayout(code);
    codeLayout->setContentsMargins(8, 8, 8, 8);
    auto* command = plainLabel(qs(fb::tr(task.approval->command, Catalog::Place::step)), 12);
    command->setFont(theme.font(12, QFont::Normal, true));
    command->setWordWrap(true);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // At most four wrapped lines, measured at the card's inner width.
    QFontMetrics metrics(command->font());
    // The panel's, the card's and the code box's margins come off on both sides: 340 - 28 - 20 -
    // 16 = 276.
    const int inner = 340 - 2 * 14 - 2 * 10 - 2 * 8;
    // The rectangle is far taller than a command needs, so the height measured is that of the
    // whole wrapped text.
    const int needed =
        metrics.boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, command->text()).height();
    // With a line spacing of 15, a two-line command gets 30 and a seven-line one is cut from 105
    // to 60.
    command->setFixedHeight(std::min(needed, metrics.lineSpacing() * 4));
    codeLayout->addWidget(command);
    stack->addWidget(code);

    // Elided at the left, so the innermost folder names stay readable.
    auto* folder = new ElidedLabel(theme.font(11, QFont::Normal, true), Ink::secondary, Qt::ElideLeft);
    folder->setText(qs(homeForm(task.approval->directory)));
    stack->addWidget(folder);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* deny = new KitButton(KitButton::Style::quiet, qs(fb::tr("Deny")));
    auto* approve = new KitButton(KitButton::Style::primary, qs(fb::tr("Approve Once")));
    for (auto* button : {deny, approve}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    connect(deny, &QAbstractButton::clicked, this, [this, task] { model_.decide(task, false); });
    connect(approve, &QAbstractButton::clicked, this, [this, task] { model_.decide(task, true); });
    stack->addLayout(buttons);
    return frame;
}

// The title stays empty here and is found again by its object name when refresh() sets the text.
// The keys are only handed to a hint at the row's end, left out when empty; no shortcut is bound
// here.
QWidget* MenuBarView::command(const std::function<void()>& action, const QString& keys) {
    auto* row = new RowFill(false);
    row->setFixedHeight(28);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(6, 0, 6, 0);
    auto* title = new ElidedLabel(Theme::shared().font(13));
    title->setObjectName("title");
    line->addWidget(title, 1);
    if (!keys.isEmpty()) line->addWidget(new Keys(keys));
    row->onClick = action;
    return row;
}

void MenuBarView::refresh() {
    // Cleared before the model is read, so a change arriving from here on queues another refresh.
    shown_ = false;
    auto view = menuBarPanel(model_);
    // order_ is empty only before the first fill, which must go through even if the view equals a
    // default one.
    if (view == view_ && !order_.empty()) return;
    view_ = std::move(view);
    auto& localizer = Localizer::shared();
    dot_->setInk(view_.dot);
    status_->setText(qs(localizer.tr(view_.status)));

    // The panel is small and short-lived: its entries are made afresh on each change.
    for (auto& [key, widget] : items_)
        delete widget;
    // Deleting a widget also takes it out of the layout, but the map and the order still hold the
    // old entries and must be emptied before add() runs.
    items_.clear();
    order_.clear();
    // Keys must be unique within one build: a second widget under the same key would replace the
    // first in items_, and the next rebuild would then leave the first in the layout. The prefixes
    // keep a task apart from itself when it is listed in two sections.
    auto add = [this](std::string key, QWidget* widget) {
        items_[key] = widget;
        order_.push_back(key);
        stack_->addWidget(widget);
    };
    if (!view_.needsYou.empty()) {
        auto* title = new SectionTitle;
        title->present(qs(localizer.tr(Loc("Needs you"))), view_.needsYouCount, Ink::warn);
        add("needs", title);
        for (const auto& entry : view_.needsYou)
            add((entry.card ? "card/" : "needs/") + entry.task.id.string(),
                entry.card ? card(entry.task) : taskRow(entry.task));
    }
    if (!view_.active.empty()) {
        auto* title = new SectionTitle;
        title->present(qs(localizer.tr(Loc("In progress"))), view_.activeCount, Ink::secondary);
        add("active", title);
        for (const auto& task : view_.active)
            add("active/" + task.id.string(), taskRow(task));
    }
    if (view_.nothing) {
        auto* none = plainLabel(qs(localizer.tr(Loc("Nothing is running."))), 12);
        none->setForegroundRole(QPalette::PlaceholderText);
        add("nothing", none);
    }
    add("separator", new Hairline);
    auto titled = [&](QWidget* row, const Loc& title) {
        row->findChild<ElidedLabel*>("title")->setText(qs(localizer.tr(title)));
        return row;
    };
    add("open", titled(command([this] { openMain(); }, {}), "Open Fern Bright"));
    // The setting is read at the click, not when the row is built, so the command flips the state
    // of that moment: paused sends false, running sends true.
    add("queue",
        titled(
            command(
                [this] { model_.run(CommandOp{CommandOp::setQueuePaused{!model_.settings().queuePaused}}); },
                {}),
            view_.queue));
    if (view_.stopAll)
        add("stopAll", titled(command(
                                  [this] {
                                      // The coroutine gets the model and the callback as
                                      // parameters because its frame keeps those, while captures
                                      // would die with the temporary lambda at the first
                                      // suspension. The callback is a copy, so quitting doesn't
                                      // depend on the panel still being there. It runs only after
                                      // the stop has been awaited.
                                      model_.spawn([](AppModel& model,
                                                      std::function<void()> quit) -> asio::awaitable<void> {
                                          CommandOp op{CommandOp::stopAll{}};
                                          co_await model.perform(std::move(op));
                                          if (quit) quit();
                                      }(model_, actions_.quitWithoutQuestion));
                                  },
                                  {}),
                              "Stop All and Quit…"));
    add("quit", titled(command(actions_.quit, "Ctrl+Q"), view_.quit));
    // Fits the height to the new entries; the width is fixed.
    adjustSize();
}

void MenuBarView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::page));
}

} // namespace fb
