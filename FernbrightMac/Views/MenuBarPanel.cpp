/*
 * Shows the model's state in a small panel: a status header, the tasks that need an answer or are
 * running, and a list of commands. Each model or language change runs render(), which takes a
 * fresh view from menuBarPanel() and has fill() pass over two keyed lists, one for the entries and
 * one for the commands. Rows are looked up by key and then given their new content. Clicks go back
 * to the model or to the actions the owner supplied, and clocks move on the shared row tick
 * between renders.
 */
#include "MenuBarPanel.hpp"

#include "Containers.hpp"
#include "ElidedLabel.hpp"
#include "Follow.hpp"
#include "FooterLine.hpp"
#include "Hairline.hpp"
#include "Keys.hpp"
#include "KitButton.hpp"
#include "Panel.hpp"
#include "RowFill.hpp"
#include "RowTick.hpp"
#include "SectionTitle.hpp"
#include "TaskLineRow.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include "FBCore/Product.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace fb {

namespace {

// The insets also enter the command's height in ApprovalCardRow::render(), so a layout that stops
// using them would make that measurement wrong.
constexpr int panelWidth = 340, panelInset = 14, entryGap = 12, commandGap = 2, cardInset = 10, codeInset = 8;

/// The command's box on the code colour, radius 6.
class CodeFrame : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        auto& theme = Theme::shared();
        paintPanel(painter, rect(), 6, theme.color(Palette::code), theme.color(Palette::line));
    }
};

/// A pending approval answered in place: the title and the clock, the command (at most four lines), the
/// folder cut at the card's edge and whole in its tooltip, and Deny and Approve Once for the task it shows.
class ApprovalCardRow : public QWidget {
public:
    /// `answer` is told the task and whether it is allowed.
    ApprovalCardRow(std::function<void(const UUID&, bool)> answer, std::function<Date()> now)
        : answer_(std::move(answer)), now_(std::move(now)) {
        auto& theme = Theme::shared();
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
        stack->setSpacing(Space::s);
        auto* top = new QHBoxLayout;
        title_ = new ElidedLabel(theme.font(TextSize::body, QFont::DemiBold));
        clock_ = new ElidedLabel(theme.font(TextSize::small, QFont::Normal, true), Ink::secondary);
        clock_->setKeepsWidth(true);
        // The clock moves on by itself, without the panel rendering again.
        connect(&rowTick(), &QTimer::timeout, this, [this] { tick(); });
        top->addWidget(title_, 1);
        top->addWidget(clock_);
        stack->addLayout(top);

        auto* code = new CodeFrame;
        auto* codeLayout = new QVBoxLayout(code);
        codeLayout->setContentsMargins(codeInset, codeInset, codeInset, codeInset);
        command_ = plainLabel({}, 12);
        command_->setFont(theme.font(TextSize::label, QFont::Normal, true));
        command_->setWordWrap(true);
        command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        codeLayout->addWidget(command_);
        stack->addWidget(code);

        folder_ = new ElidedLabel(theme.font(TextSize::small, QFont::Normal, true), Ink::secondary);
        stack->addWidget(folder_);

        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(Space::s);
        deny_ = new KitButton(KitButton::Style::quiet, {});
        approve_ = new KitButton(KitButton::Style::primary, {});
        for (auto* button : {deny_, approve_}) {
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            buttons->addWidget(button, 1);
        }
        connect(deny_, &QAbstractButton::clicked, this, [this] {
            // The task is read at the click, so the answer goes to the card on show at that
            // moment. Before the first render() there is none and the click does nothing.
            if (card_) answer_(card_->task, false);
        });
        connect(approve_, &QAbstractButton::clicked, this, [this] {
            if (card_) answer_(card_->task, true);
        });
        stack->addLayout(buttons);
        // Runs before any card is set, which tick() allows for.
        retranslate();
    }

    /// Off with the reason, or on with none.
    void setUnavailable(const QString& why) {
        // Both buttons go on and off together, and the reason becomes their tooltip. An empty
        // reason enables them and clears it.
        for (auto* button : {deny_, approve_}) {
            button->setEnabled(why.isEmpty());
            setPlainToolTip(button, why);
        }
    }

    void render(const ApprovalCard& card) {
        // The panel renders on many kinds of change, and an equal card needs no work. Its clock
        // still moves, through the tick.
        if (card_ == card) return;
        // Compared before card_ is replaced, since afterwards the two commands would be the same.
        const bool commandChanged = !card_ || card_->command != card.command;
        card_ = card;
        title_->setText(qs(card.title));
        folder_->setText(qs(card.folder));
        setPlainToolTip(folder_, qs(card.folder));
        if (commandChanged) {
            command_->setText(qs(card.command));
            // At most four wrapped lines, measured at the card's inner width.
            QFontMetrics metrics(command_->font());
            // 340 - 2 * (14 + 10 + 8) leaves 276 for the text.
            const int inner = panelWidth - 2 * (panelInset + cardInset + codeInset);
            // The huge height leaves the measuring rectangle open downwards, so only the width
            // decides where lines wrap.
            const int needed =
                metrics.boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, command_->text())
                    .height();
            // With a line spacing of 15, a command needing 30 gets 30, while one needing 150 is
            // held to 60 and the rest is not shown.
            command_->setFixedHeight(std::min(needed, metrics.lineSpacing() * 4));
        }
        tick();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        auto& theme = Theme::shared();
        paintPanel(painter, rect(), 10, theme.color(Palette::warnSoft), theme.color(Palette::warn));
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) retranslate();
        QWidget::changeEvent(event);
    }

private:
    void tick() {
        if (card_) clock_->setText(qs(card_->clock.text(now_())));
    }
    void retranslate() {
        deny_->setText(qs(fb::tr("Deny")));
        approve_->setText(qs(fb::tr("Approve Once")));
        tick();
    }

    std::function<void(const UUID&, bool)> answer_;
    std::function<Date()> now_;
    std::optional<ApprovalCard> card_;
    ElidedLabel* title_;
    ElidedLabel* clock_;
    QLabel* command_;
    ElidedLabel* folder_;
    KitButton* deny_;
    KitButton* approve_;
};

/// One of the panel's commands: a title and, when given, a shortcut hint; 28 high.
class CommandRow : public RowFill {
public:
    CommandRow(std::function<void()> action, const QString& keys) : RowFill(false) {
        setFixedHeight(28);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        title_ = new ElidedLabel(Theme::shared().font(TextSize::body));
        line->addWidget(title_, 1);
        if (!keys.isEmpty()) line->addWidget(new Keys(keys));
        // RowFill's click handler is set here only, so a row keeps the action it was made with.
        onClick = std::move(action);
    }
    void render(const QString& title) { title_->setText(title); }
    /// Off with the reason, or on with none.
    void setUnavailable(const QString& why) {
        setEnabled(why.isEmpty());
        // set() takes text and ink together, so the current title is passed again. Call render()
        // first, as command() in fill() does.
        title_->set(title_->text(), why.isEmpty() ? Ink::primary : Ink::tertiary);
        setPlainToolTip(this, why);
    }

private:
    ElidedLabel* title_;
};

} // namespace

MenuBarPanel::MenuBarPanel(AppModel& model, Actions actions, std::function<Date()> now, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), now_(std::move(now)) {
    setFixedWidth(panelWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(panelInset, panelInset, panelInset, panelInset);
    stack->setSpacing(entryGap);
    auto* header = new QHBoxLayout;
    // Where the status needs the room, as a broad face draws it in Japanese, the name gives way to it.
    auto* name = new ElidedLabel(Theme::shared().font(TextSize::body, QFont::DemiBold));
    name->setText(qs(Product::name));
    header->addWidget(name);
    header->addStretch(1);
    dot_ = new StatusDot;
    status_ = new ElidedLabel(Theme::shared().font(TextSize::label), Ink::secondary);
    status_->setKeepsWidth(true);
    header->addWidget(dot_);
    header->addWidget(status_);
    stack->addLayout(header);
    rows_ = std::make_unique<KeyedRows>(*stack, 1);
    auto* commands = new QWidget;
    auto* commandList = new QVBoxLayout(commands);
    commandList->setContentsMargins(0, 0, 0, 0);
    commandList->setSpacing(commandGap);
    stack->addWidget(commands);
    commands_ = std::make_unique<KeyedRows>(*commandList);
    // The list has to cover what menuBarPanel() reads. A property left out would not refresh the
    // panel until something else did.
    observing_ = followModel(
        model_, this,
        {AppModel::pLink, AppModel::pSettings, AppModel::pEngine, AppModel::pTasks, AppModel::pShowArchived},
        [this] { render(); });
    render();
}

std::vector<std::string> MenuBarPanel::keys() const {
    // Entries first and commands after them, the order in which they stand in the panel.
    auto keys = rows_->keys();
    keys.insert(keys.end(), commands_->keys().begin(), commands_->keys().end());
    return keys;
}

QWidget* MenuBarPanel::item(const std::string& key) const {
    // Entries are searched first, so a key used in both lists would give the entry.
    if (auto* found = rows_->find(key)) return found;
    return commands_->find(key);
}

void MenuBarPanel::openMain() {
    // The owner may leave an action unset, and calling an empty std::function would throw.
    if (actions_.openMain) actions_.openMain();
    // The panel goes once the main window is in front; no desktop here closes it by itself.
    close();
}

void MenuBarPanel::render() {
    const auto view = menuBarPanel(model_);
    auto& localizer = Localizer::shared();
    dot_->setInk(view.dot);
    status_->setText(qs(localizer.tr(view.status)));

    // Taken before fill(), so the comparison below sees entries that came, went or moved. When
    // only a title or a count changes, the keys stay equal and the window is not fitted again.
    const auto before = keys();
    fill(view);
    // A panel on screen follows its content's height.
    if (isWindow() && keys() != before) fitWindowToContent(*this);
}

void MenuBarPanel::fill(const MenuBarPanelView& view) {
    auto& localizer = Localizer::shared();
    auto pass = rows_->pass();
    // Shared by both task sections. The caller puts the section in the key, so that a task keeps
    // separate rows under "needs/" and "active/".
    auto taskRow = [&](const std::string& key, const TaskRecord& task) {
        pass.row<TaskLineRow>(key,
                              [this] {
                                  auto* row = new TaskLineRow(28, 0, 6);
                                  // The id is read from the row's line at the click, so it is that
                                  // of the task last rendered there. The handler belongs to the
                                  // row it points to and cannot outlive it.
                                  row->onClick = [this, row] {
                                      model_.select(row->line()->id);
                                      openMain();
                                  };
                                  return row;
                              })
            .render(taskLine(task, localizer));
    };
    // An empty string means available; that is how both setUnavailable() methods read it.
    const QString why = view.why ? qs(localizer.tr(*view.why)) : QString();
    if (!view.needsYou.empty()) {
        pass.row<SectionTitle>("needs", [] { return new SectionTitle; })
            .render(qs(localizer.tr(Loc("Needs you"))), view.needsYouCount, Ink::warn);
        for (const auto& entry : view.needsYou) {
            if (entry.card) {
                // A card and a plain row are different widget types, so the same task has a
                // different key for each and one is not looked up as the other.
                auto& card = pass.row<ApprovalCardRow>("card/" + entry.task.id.string(), [this] {
                    return new ApprovalCardRow(
                        [this](const UUID& task, bool allow) { decide(model_, task, allow); }, now_);
                });
                card.render(approvalCard(entry.task, localizer));
                // Kept apart from render(), which returns early for an equal card. The reason can
                // change while the card stays the same.
                card.setUnavailable(why);
            } else
                taskRow("needs/" + entry.task.id.string(), entry.task);
        }
    }
    if (!view.active.empty()) {
        pass.row<SectionTitle>("active", [] { return new SectionTitle; })
            .render(qs(localizer.tr(Loc("In progress"))), view.activeCount, Ink::secondary);
        for (const auto& task : view.active)
            taskRow("active/" + task.id.string(), task);
    }
    if (view.nothing)
        pass.row<QLabel>("nothing",
                         [] {
                             auto* none = plainLabel({}, 12);
                             none->setForegroundRole(QPalette::PlaceholderText);
                             return none;
                         })
            .setText(qs(localizer.tr(Loc("Nothing is running."))));
    // Has no condition, so it closes the entries even when no section is shown.
    pass.row<Hairline>("separator", [] { return new Hairline; });
    auto commands = commands_->pass();
    // The title is set on each pass, while the action and the shortcut reach a row only through
    // its factory. An action therefore has to read changing state when it runs, as toggleQueue()
    // is called on the model at the click.
    auto command = [&](const std::string& key, const Loc& title, auto action,
                       const QString& keys = {}) -> CommandRow& {
        auto& row = commands.row<CommandRow>(key, [&] { return new CommandRow(action, keys); });
        row.render(qs(localizer.tr(title)));
        return row;
    };
    command("open", "Open Fern Bright", [this] { openMain(); });
    // The queue can be switched only while the engine's reason is empty; the other commands stay
    // enabled.
    command("queue", view.queue, [this] { model_.toggleQueue(); }).setUnavailable(why);
    if (view.stopAll)
        command("stopAll", "Stop All and Quit…", [this] {
            // The model and the quit action are parameters, not captures. A coroutine keeps its
            // parameters in its own frame, but captures live in the lambda object, which may be
            // gone by the time it resumes. Quitting waits for stopAll() to finish and is skipped
            // if that throws.
            model_.spawn([](AppModel& model, std::function<void()> quit) -> asio::awaitable<void> {
                co_await model.stopAll();
                if (quit) quit();
            }(model_, actions_.quitWithoutQuestion));
        });
    // The title comes from the view, so it can change from one render to the next under the same
    // key.
    command(
        "quit", view.quit,
        [this] {
            if (actions_.quit) actions_.quit();
        },
        "Ctrl+Q");
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::page));
}

void MenuBarPanel::changeEvent(QEvent* event) {
    // A full render, because section titles, command titles and card texts are translated as they
    // are filled in.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

} // namespace fb
