/*
 * Builds a static page of the shared views from made-up records. makeGallery() stacks a header,
 * the cards, a row of buttons and the language switch in one column, and the helpers above it each
 * make one piece. The pieces are created without a parent and are owned by the layout or card they
 * are added to. Nothing here is kept or updated by this code afterwards, apart from the model
 * button, which changes its own text.
 */
#include "Gallery.hpp"

#include "Buttons.hpp"
#include "CodeBlock.hpp"
#include "Containers.hpp"
#include "FernbrightMac/Core/DisplayRules.hpp"
#include "FernbrightMac/Core/Format.hpp"
#include "Field.hpp"
#include "FittedText.hpp"
#include "Flow.hpp"
#include "LanguageControls.hpp"
#include "Mark.hpp"
#include "Marks.hpp"
#include "ModelChoicesMenu.hpp"
#include "ReadingColumn.hpp"
#include "StageTrack.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace fb {

namespace {

// The records differ in title and state only; the worktree path is the same for each, and other
// fields keep their defaults.
TaskRecord sampleTask(std::string title, TaskState state) {
    TaskRecord task;
    task.title = std::move(title);
    task.state = state;
    task.worktree = "/home/user/.local/share/Fern Bright/Host/worktrees/fix-login";
    return task;
}

// The order matters: the group goes to the record at index 3, and tasksCard() takes indexes 0 and
// 1, the running and the waiting task, for its tracks. The titles mix scripts to show how rows
// cope with each.
std::vector<TaskRecord> sampleTasks() {
    std::vector<TaskRecord> tasks{
        sampleTask("ログイン画面のタイムアウトを修正", TaskState::running),
        sampleTask("Add retry to the sync client", TaskState::waitingApproval),
        sampleTask("설정 화면의 오타 수정", TaskState::failed),
        sampleTask("Docs · Miner 2 · round 3", TaskState::reviewReady),
        sampleTask("Upgrade the build to CMake 3.25", TaskState::accepted),
    };
    // A random group id makes this record the one member of a group in the sample.
    tasks[3].group = UUID::random();
    return tasks;
}

QWidget* taskRow(const TaskRecord& task) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);
    layout->addWidget(new MiniFern(task), 0, Qt::AlignVCenter);
    auto* title = plainLabel(qs(shownTitle(task)), 13);
    // The expanding title, with its stretch of 1, takes the free width and pushes the status label
    // to the right edge.
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(title, 1);
    // The tone is copied into the closure because InkLabel calls it at every paint, long after the
    // task, a local of tasksCard(), is gone. The colour itself is looked up at that time, so it
    // follows the theme.
    auto toneOf = tone(task);
    auto* status = new InkLabel(qs(trText(task.statusLabel())), [toneOf] { return Theme::shared().tone(toneOf); });
    status->setFont(Theme::shared().font(12));
    layout->addWidget(status);
    return row;
}

Card* tasksCard() {
    auto* card = new Card;
    auto tasks = sampleTasks();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Lines go between rows and not above the first: five tasks get four lines.
        if (i > 0) card->add(new Hairline);
        card->add(taskRow(tasks[i]));
    }
    card->add(new FernTrack(tasks[0]));
    card->add(new FernTrack(tasks[1]));
    auto* group = new StageTrack;
    group->setStops({qs(tr("Design")), qs(tr("Assign")), qs(tr("Mine")), qs(tr("Review")), qs(tr("Yours"))}, 2,
                    Tone::accent, true, qs(tr(Loc("Round %@", 2))));
    card->add(group);
    return card;
}

// Shows the button styles with their active, square and disabled variants. None of these buttons
// is connected to an action here.
QWidget* buttonsRow() {
    auto* row = new QWidget;
    auto* flow = new Flow(6, row);
    flow->addWidget(new KitButton(KitButton::Style::primary, qs(tr("New Task")), "plus"));
    auto* stop = new KitButton(KitButton::Style::quiet, qs(tr("Stop")), "stop.fill");
    flow->addWidget(stop);
    // This button has a symbol and no text, so its tooltip carries the words.
    auto* settings = new KitButton(KitButton::Style::quiet, {}, "gearshape");
    settings->setSquare(true);
    settings->setToolTip(qs(tr("Settings")));
    flow->addWidget(settings);
    auto* changes = new KitButton(KitButton::Style::chip, qs(tr("Changes")), "checkmark");
    changes->setActive(true);
    flow->addWidget(changes);
    flow->addWidget(new KitButton(KitButton::Style::chip, qs(tr("Checks")), "hammer.fill"));
    auto* resume = new KitButton(KitButton::Style::chip, qs(tr("Resume")), "play.fill");
    resume->setEnabled(false);
    flow->addWidget(resume);
    auto* accept = new KitButton(KitButton::Style::primary, qs(tr("Accept")));
    accept->setEnabled(false);
    flow->addWidget(accept);
    flow->addWidget(new Keys("Ctrl+N"));
    return row;
}

QToolButton* modelButton() {
    auto* button = new QToolButton;
    button->setText("gpt-5-codex");
    // With InstantPopup a press opens the menu at once, without an action of the button's own.
    button->setPopupMode(QToolButton::InstantPopup);
    // QToolButton::setMenu() does not take ownership, so the button is made the menu's parent.
    // That also keeps the button pointer captured below valid for as long as the menu exists.
    auto* menu = new QMenu(button);
    std::vector<std::string> models;
    // Six makers times three names give 18 ids of the form "openrouter/maker/name". Two makers
    // differ only in letter case, one starts with a tilde and one name has a ":free" suffix, so
    // the menu is shown with uneven input.
    for (auto maker : {"anthropic", "openai", "~moonshotai", "deepseek", "Qwen", "qwen"})
        for (auto name : {"small", "large", "mini:free"})
            models.push_back(std::string("openrouter/") + maker + "/" + name);
    // The first closure gives a model's label, here the full id; the second puts the chosen id on
    // the button.
    addModelChoices(*menu, models, [](const std::string& model) { return qs(model); },
                    [button](const std::string& model) { button->setText(qs(model)); });
    button->setMenu(menu);
    return button;
}

Card* detailsCard() {
    auto* card = new Card;
    card->add(new FieldView(qs(tr("Branch")), "fern/fix-login-timeout", true));
    card->add(new FieldView(qs(tr("Worktree")), "~/.local/share/Fern Bright/Host/worktrees/fix-login", true));
    auto* model = new QWidget;
    auto* modelRow = new QHBoxLayout(model);
    modelRow->setContentsMargins(0, 0, 0, 0);
    // The value is left empty because the button beside it shows the model.
    modelRow->addWidget(new FieldView(qs(tr("Model")), {}), 0);
    modelRow->addWidget(modelButton());
    modelRow->addStretch(1);
    card->add(model);
    // The steps are looked up under the catalogue's step place, unlike the field labels.
    for (auto step : {"Edit 3 files", "Run a command", "Read FBCore/Models.hpp"})
        card->add(plainLabel(qs(tr(step, Catalog::Place::step)), 13, QFont::Medium));
    // One reading of the clock serves the whole line, so the countdown spans exactly 125.7 from
    // its start to its end, however long the formatting takes.
    auto now = Date::now();
    card->add(new FieldView(qs(tr("Checks")), qs(Format::duration(61500) + " · " + Format::span(3 * 3600) + " · " +
                                           Format::countdown(now.adding(125.7), now) + " · " + Format::clock(now) +
                                           " · " + Format::precise(now))));
    return card;
}

Card* outputCard() {
    auto* card = new Card(Palette::warn, Palette::warnSoft);
    card->add(plainLabel(qs(tr("Running now:\nctest --output-on-failure", Catalog::Place::step)), 13, QFont::DemiBold));
    card->add(new CodeBlock("$ cmake --build build -j4\n[1/4] Building Catalog.cpp\n[2/4] Building Format.cpp\n"
                            "[3/4] Linking FernbrightMacCore\n[4/4] Linking FernbrightMac\n$ ctest\n"
                            "100% tests passed, 0 tests failed out of 31",
                            120));
    auto* message = new FittedText;
    // The text goes through plainBlocks() before markdown() turns it into runs. It holds a
    // heading, a list, bold, italic, code, a link and a second script, so one message exercises
    // them together.
    message->setRuns(Format::markdown(Format::plainBlocks(
                         "## Plan\n- Fix the **timeout** in `LoginView`\n- Keep _retries_ as they are\n"
                         "See [the notes](https://example.org/notes) · 画面の **修正** は完了")),
                     13);
    card->add(message);
    return card;
}

} // namespace

// The result has no parent; the caller has to place it or delete it.
QWidget* makeGallery() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 24, 0, 32);
    stack->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new Mark(64));
    header->addWidget(plainLabel("Fern Bright", 22, QFont::DemiBold));
    header->addStretch(1);
    stack->addLayout(header);
    stack->addWidget(tasksCard());
    stack->addWidget(buttonsRow());
    stack->addWidget(detailsCard());
    stack->addWidget(outputCard());
    stack->addWidget(new LanguageSwitch(Localizer::shared()));
    // The stretch takes up spare height, so the views stay together at the top of a tall window.
    stack->addStretch(1);
    return maybeScroll(true, onColumn(content));
}

} // namespace fb
