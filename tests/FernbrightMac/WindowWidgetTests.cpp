// The main window's pages, sheets and dialogs and the tray panel, offscreen.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Settle.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/MenuCommands.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Views/Banner.hpp"
#include "FernbrightMac/Views/CodeBlock.hpp"
#include "FernbrightMac/Views/ColumnDivider.hpp"
#include "FernbrightMac/Views/CombineSheet.hpp"
#include "FernbrightMac/Views/ConnectingPage.hpp"
#include "FernbrightMac/Views/Containers.hpp"
#include "FernbrightMac/Views/DesktopServices.hpp"
#include "FernbrightMac/Views/ElidedLabel.hpp"
#include "FernbrightMac/Views/FittedText.hpp"
#include "FernbrightMac/Views/JumpPalette.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/LabeledValue.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MenuBarPanel.hpp"
#include "FernbrightMac/Views/OnboardingPage.hpp"
#include "FernbrightMac/Views/Sidebar.hpp"
#include "FernbrightMac/Views/StageTrack.hpp"
#include "FernbrightMac/Views/StatusBar.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "FernbrightMac/Views/TaskHeaderWidget.hpp"
#include "FernbrightMac/Views/TaskLineRow.hpp"
#include "FernbrightMac/Views/Text.hpp"
#include "FernbrightMac/Views/Theme.hpp"
#include "FernbrightMac/Views/UnreachablePage.hpp"
#include "FernbrightMac/Views/WindowSheets.hpp"
#include "FernbrightMac/Views/Workbench.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QTextDocument>

#include <set>

namespace fb::testing_app {
namespace {

// The tests act as a user or the host would and check what follows in three places: the widgets,
// the model and the commands sent. Setting a value such as deleting, palette or combining opens
// its dialog or sheet once events have run, and closing it clears the value again. The sent
// commands pile up over a harness's life, so a test compares the whole list or the part added
// since its last look. WindowTest shares one main window; the other suites build single widgets or
// a window of their own. Theme, language and stored settings outlive a test and are reset at its
// end.
struct WindowTest : testing::Test {
    ScreenHarness h;
    RecordingDesktop desktop;
    // Last among the members, so it goes before the model and the desktop it was built from.
    std::unique_ptr<MainWindow> window;

    // Called by the test, not at set-up, so the model can be filled before the window first reads
    // it.
    void show() {
        window = std::make_unique<MainWindow>(h.model, h.localizer, desktop);
        window->resize(1200, 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    // Matches the whole text and gives null when no button has it, so check the result before
    // clicking.
    QAbstractButton* button(QMessageBox* box, const QString& text) {
        for (auto* b : box->buttons())
            if (b->text() == text) return b;
        return nullptr;
    }
};

// Without a host the link alone chooses the page. Once a host is there, even a failed link leaves
// the workbench up.
TEST_F(WindowTest, ThePageFollowsTheLinkUntilTheHostIsKnown) {
    h.model.link.set(Link{Link::connecting{}});
    show();
    EXPECT_TRUE(dynamic_cast<ConnectingPage*>(window->page()));
    h.model.link.set(Link{Link::failed{"The background service is not reachable."}});
    settle();
    EXPECT_TRUE(dynamic_cast<UnreachablePage*>(window->page()));
    h.model.link.set(Link{Link::needsService{true}});
    settle();
    EXPECT_TRUE(dynamic_cast<OnboardingPage*>(window->page()));
    // An empty record will do: that a host is known counts here, not what it says.
    h.model.host.set(HostInfo{});
    h.model.link.set(Link{Link::failed{"x"}});
    settle();
    // Compared by address: the page is the workbench itself.
    EXPECT_EQ(window->page(), window->workbench());
}

// The banner carries two messages at once, the service's state and the app's own notice. The test
// checks that neither pushes the other out, whichever comes last.
TEST_F(WindowTest, ALocalNoticeWhileCutOffStandsBesideTheServicesStateNeverInItsPlace) {
    const std::string lost =
        "The background service is not answering. What is shown is as it was last known.";
    const std::string missing = "The folder cannot be shown: “xdg-open” is not installed. Install xdg-utils.";
    h.model.host.set(HostInfo{});
    show();
    // A desktop without xdg-open, whose failures reach the banner as the app's do.
    DesktopServices desktop([](const QString&, const QStringList&, const QString&) { return false; });
    // The one way from this desktop to the window: the sentence goes into the model, and the
    // banner shows it from there.
    desktop.failed = [this](const std::string& sentence) { h.model.banner.set(sentence); };
    auto* banner = childrenOf<Banner>(*window).front();

    // From here on the host gives no answer. Three polls in a row are enough for the model to
    // count as cut off, as checked below.
    h.host->answer = nullptr;
    for (int poll = 0; poll < 3; ++poll)
        h.await(h.model.poll());
    settle(h);
    ASSERT_TRUE(h.model.cutOff());
    ASSERT_EQ(banner->text().toStdString(), lost);
    // The second round dismisses the banner first, so a new notice has to bring the service's
    // state back with it.
    for (bool dismissed : {false, true}) {
        if (dismissed) banner->dismissButton()->click();
        desktop.showFolder(QDir::tempPath().toStdString());
        settle(h);
        const auto text = banner->text().toStdString();
        EXPECT_NE(text.find(lost), std::string::npos)
            << dismissed << ": the service's state gave way: " << text;
        EXPECT_NE(text.find(missing), std::string::npos) << dismissed << ": " << text;
    }

    // It answers again: the notice of the app's own stays, alone.
    h.host->answer = [](const Request&) { return syncResponse(reply()); };
    h.await(h.model.poll());
    settle(h);
    ASSERT_FALSE(h.model.cutOff());
    // Equal, not merely contained: the sentence about the service must be gone.
    EXPECT_EQ(banner->text().toStdString(), missing);
}

// An observer left behind would later be called for a widget that no longer exists. The counts at
// the model, the localizer and the theme have to return to where they started.
TEST_F(WindowTest, PanelsAndSheetsEndTheirObserversWhenTheyClose) {
    h.model.projects.set({project(200, "web")});
    h.put({task(1, TaskState::running), task(2, TaskState::reviewReady)});
    show();
    // Taken after show, so the window's own observers are part of the starting count.
    const auto model = h.model.observerCount(), language = Localizer::shared().observerCount(),
               theme = Theme::shared().observerCount();
    // Over fifty rounds a single observer left per round adds up to fifty and cannot be missed.
    for (int i = 0; i < 50; ++i) {
        {
            // The inner block destroys the panel before the sheets open, so each kind is opened
            // and closed by itself.
            MenuBarPanel panel(h.model, {});
            // Changes a task while the panel is alive, so that its observers have run before it
            // goes.
            h.model.tasks.mutate([](auto& tasks) {
                tasks.begin()->second.turns += 1;
                return true;
            });
            settle();
        }
        // Both sheets hang on a flag in the model, so the same steps serve for the two.
        for (auto* shown : {&h.model.palette, &h.model.combining}) {
            shown->set(true);
            settle();
            shown->set(false);
            settle();
        }
    }
    EXPECT_EQ(h.model.observerCount(), model);
    EXPECT_EQ(Localizer::shared().observerCount(), language);
    EXPECT_EQ(Theme::shared().observerCount(), theme);
    EXPECT_FALSE(window->sheets()->palette());
    EXPECT_FALSE(window->sheets()->combine());
}

// The page object must stay the same while its task changes, and be replaced when another task is
// selected.
TEST_F(WindowTest, TheMiddlePageFollowsItsTaskFromQueuedToReviewAndARename) {
    auto t = task(1, TaskState::queued);
    t.title = "Fix the login form";
    h.put({t, task(2, TaskState::running)});
    h.model.select(t.id);
    show();
    auto* page = dynamic_cast<TaskDetail*>(window->workbench()->pageContent());
    ASSERT_TRUE(page);
    // Becomes null when the page is deleted, whereas the plain pointer would be left dangling.
    const QPointer<QWidget> kept(page);
    struct Step {
        const char* name;
        // Applied to the same record one after another, so each step starts from the result of the
        // one before.
        std::function<void(TaskRecord&)> change;
        int stage;
        Loc caption;
    };
    // The stages run 0, 1, 1, 3, 3: a question to the user stays in the running stage, and a
    // rename moves nothing. The first step changes nothing and checks the state at the start.
    const Step steps[] = {
        {"queued", [](TaskRecord&) {}, 0, "Queued"},
        {"running",
         [](TaskRecord& t) {
             t.state = TaskState::running;
             t.branch = "fern/1-login";
         },
         1, "In progress"},
        {"asking", [](TaskRecord& t) { t.state = TaskState::waitingApproval; }, 1, "Your decision"},
        {"review",
         [](TaskRecord& t) {
             t.state = TaskState::reviewReady;
             t.result = ResultInfo{"a", "a", 0, 0, 0};
         },
         3, "Your review"},
        {"renamed", [](TaskRecord& t) { t.title = "Fix the login timeout"; }, 3, "Your review"},
    };
    for (const auto& step : steps) {
        step.change(t);
        h.put({t, task(2, TaskState::running)});
        settle();
        // Has to come before the page is used, because a replaced page would make the pointer
        // below invalid.
        ASSERT_FALSE(kept.isNull()) << step.name << ": the same page follows the task";
        EXPECT_EQ(window->workbench()->pageContent(), page) << step.name;
        ASSERT_TRUE(page->track()->view()) << step.name;
        EXPECT_EQ(page->track()->view()->stage, step.stage) << step.name;
        EXPECT_EQ(page->track()->view()->caption, step.caption) << step.name;
        EXPECT_EQ(page->header()->title()->text().toStdString(), t.title) << step.name;
    }
    // Stages count from 0 in the view but from 1 when spoken, so stage 3 reads as 4 of 4. The
    // result with all counts at 0 gives "no changes".
    EXPECT_EQ(page->track()->accessibleName(), "Stage 4 of 4, Review: Finished · no changes");

    h.model.select(id(2));
    settle();
    // The old page is destroyed, not kept hidden for a return.
    EXPECT_TRUE(kept.isNull()) << "another task gets a page of its own";
    auto* next = dynamic_cast<TaskDetail*>(window->workbench()->pageContent());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->task(), id(2));
}

// Each choice opens a new dialog for the same task, and what is compared is just the commands
// which that choice added.
TEST_F(WindowTest, DeleteDialogsSendTheChosenCommandOrNothing) {
    auto t = task(1, TaskState::stopped);
    h.put({t});
    show();
    struct Case {
        QString choice;
        std::vector<CommandOp> sent;
    };
    // The button that names the worktree and the branch sends both flags as true; the one for the
    // task alone sends both as false.
    const Case cases[] = {
        {"Cancel", {}},
        {"Delete Task Only", {CommandOp{CommandOp::deleteTask{t.id, false, false}}}},
        {"Delete Task, Worktree and Branch", {CommandOp{CommandOp::deleteTask{t.id, true, true}}}},
    };
    std::size_t before = 0;
    for (const auto& c : cases) {
        h.model.deleting.set(t);
        settle();
        auto* box = dynamic_cast<QMessageBox*>(window->sheets()->dialog());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Delete “Task 1”?");
        // Checked first, because the helper gives null for a text it does not find.
        ASSERT_TRUE(button(box, c.choice)) << c.choice.toStdString();
        button(box, c.choice)->click();
        settle();
        EXPECT_EQ(h.model.deleting(), std::nullopt);
        auto sent = h.sent();
        // Skips what earlier cases sent. After Cancel the start is still 0, after the second case
        // it is 1, so the third compares the second command alone.
        EXPECT_EQ(std::vector<CommandOp>(sent.begin() + long(before), sent.end()), c.sent)
            << c.choice.toStdString();
        before = sent.size();
    }
}

TEST_F(WindowTest, TheRenameAlertSendsTheTitleAsTyped) {
    auto t = task(1, TaskState::stopped);
    h.put({t});
    show();
    // The text goes in before the task, since the dialog opens on the task and starts with this
    // text.
    h.model.renameText.set("Task 1");
    h.model.renaming.set(t);
    settle();
    auto* input = dynamic_cast<QInputDialog*>(window->sheets()->dialog());
    ASSERT_TRUE(input);
    EXPECT_EQ(input->textValue(), "Task 1");
    // The spaces at both ends show whether anything is trimmed on the way to the command.
    input->setTextValue(" Fix it ");
    // Checked without a settle: the model must follow the field at once, as the command is made
    // from what was typed.
    EXPECT_EQ(h.model.renameText(), " Fix it ");
    input->accept();
    settle();
    EXPECT_EQ(h.model.renaming(), std::nullopt);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::rename{t.id, " Fix it "}}}));
}

// Covers the search, the reuse of rows while typing and both ways of closing the palette.
TEST_F(WindowTest, TheJumpPaletteOpensTheFirstMatchOnReturnAndEscapeSelectsNothing) {
    auto a = task(1, TaskState::running, 1);
    a.title = "Fix the login form";
    auto b = task(2, TaskState::running, 2);
    // Matches by its branch instead of its title, and in capitals, so the search has to look at
    // both and ignore case.
    b.branch = "fern/LOGIN-2";
    h.put({a, b, task(3, TaskState::queued, 3)});
    show();
    h.model.palette.set(true);
    settle();
    auto* palette = dynamic_cast<JumpPalette*>(window->sheets()->palette());
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->shown().size(), 3u);
    // Kept to show below that the row is the same object after filtering, not a new one that looks
    // alike.
    auto* first = palette->rows().find(a.id.string());
    QTest::keyClicks(palette->field(), "login");
    EXPECT_EQ(palette->shown(), (std::vector<UUID>{a.id, b.id}));
    // Counts rows ever built, not rows shown: two are shown now, but none was built anew.
    EXPECT_EQ(palette->rows().made(), 3u) << "typing keeps the rows that still match";
    EXPECT_EQ(palette->rows().find(a.id.string()), first);
    QTest::keyClick(palette->field(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(h.model.palette());
    EXPECT_EQ(h.model.selection(), a.id);
    EXPECT_FALSE(window->sheets()->palette());

    h.model.palette.set(true);
    settle();
    // Looked up again, as the first palette went away when it closed.
    palette = dynamic_cast<JumpPalette*>(window->sheets()->palette());
    ASSERT_TRUE(palette);
    EXPECT_TRUE(palette->field()->text().isEmpty()) << "a fresh palette";
    QTest::keyClick(palette, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(h.model.palette());
    // Still the task chosen with Return earlier; Escape must neither change nor clear it.
    EXPECT_EQ(h.model.selection(), a.id);
}

// Follows a combination from an empty choice to the command that is sent.
TEST_F(WindowTest, TheCombineSheetSendsTheTickedTasksAndCloses) {
    h.model.projects.set({project(200, "web")});
    std::vector<TaskRecord> tasks;
    for (int n = 1; n <= 3; ++n) {
        auto t = task(n, TaskState::reviewReady, n);
        t.result = ResultInfo{"a", "b", 1, 2, 1};
        tasks.push_back(t);
    }
    h.put(tasks);
    show();
    h.model.combining.set(true);
    settle();
    auto* sheet = dynamic_cast<CombineSheet*>(window->sheets()->combine());
    ASSERT_TRUE(sheet);
    // With nothing ticked there is nothing to combine.
    EXPECT_FALSE(sheet->combineButton()->isEnabled());
    // Task 3 is ticked before task 1, yet the command below names 1 first: the order is not that
    // of the clicks.
    sheet->box(id(3))->click();
    sheet->box(id(1))->click();
    // The count equals the number of tasks, so ticking has updated rows and built none.
    EXPECT_EQ(sheet->rows().made(), 3u) << "ticking keeps every row";
    EXPECT_TRUE(sheet->box(id(1))->isChecked());
    EXPECT_TRUE(sheet->combineButton()->isEnabled());
    EXPECT_EQ(sheet->combineButton()->text(), "Combine 2 Results");
    sheet->combineButton()->click();
    settle();
    EXPECT_FALSE(h.model.combining());
    EXPECT_FALSE(window->sheets()->combine());
    EXPECT_EQ(h.sent(),
              (std::vector<CommandOp>{CommandOp{CommandOp::integrate{id(200), {id(1), id(3)}, ""}}}));
}

TEST_F(WindowTest, DraggingTheTaskListDividerStoresEveryChange) {
    // Stored before the window is built, so the drag starts from a known width of 300.
    QSettings().setValue("sidebarWidth", 300.0);
    show();
    ColumnDivider* grip = nullptr;
    for (auto* divider : childrenOf<ColumnDivider>(*window->workbench()))
        if (divider->isVisible()) grip = divider;
    ASSERT_TRUE(grip) << "only the task list's divider shows without an inspected task";
    const QPoint start(4, 100);
    QTest::mousePress(grip, Qt::LeftButton, {}, start);
    // Made by hand so that the event says the left button is held, which sets a drag apart from a
    // mere move.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(50, 0)),
                     grip->mapToGlobal(QPointF(start + QPoint(50, 0))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(grip, &move);
    // 300 and 50 to the right make 350. It is read before the button is released, so the width is
    // stored during the drag.
    EXPECT_EQ(QSettings().value("sidebarWidth").toDouble(), 350);
    QMouseEvent far(QEvent::MouseMove, QPointF(start + QPoint(200, 0)),
                    grip->mapToGlobal(QPointF(start + QPoint(200, 0))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(grip, &far);
    // The pointer is far beyond the column's limit, and the width stops at 380 in the store and,
    // as checked next, in the workbench.
    EXPECT_EQ(QSettings().value("sidebarWidth").toDouble(), 380);
    EXPECT_EQ(window->workbench()->widths().sidebar, 380);
    QTest::mouseRelease(grip, Qt::LeftButton);
    // Removed so that later windows do not start with this test's width.
    QSettings().remove("sidebarWidth");
}

// The widgets get their content once, in light, and nobody renders them again after the switch.
// Whatever dark they show has to come from their own response to the theme.
TEST(AppearanceTest, WidgetsBuiltInLightDrawInTheDarkPaletteOnceItIsChosen) {
    auto& theme = Theme::shared();
    theme.install();
    theme.setAppearance(Appearance::light);
    ScreenHarness h;
    HostInfo host;
    host.build = "1.2.1";
    host.dataDirectory = "/srv/fern/Host";
    host.remote.enabled = true;
    host.agents = {AgentStatus::make(AgentKind::codex, "/usr/bin/codex", "1.0", {}, {}, {}, {}),
                   AgentStatus::make(AgentKind::claude, {}, {}, "Claude Code is not installed.", {}, {}, {})};
    h.model.host.set(host);
    h.model.banner.set("The request is too large.");
    StatusBar bar;
    // A fixed time keeps the content independent of when the test runs.
    bar.render(statusBar(h.model, Date{0}, homeFolder(), Localizer::shared()));
    bar.resize(1400, 28);
    Banner banner;
    banner.render(fb::banner(h.model));
    banner.resize(600, 60);
    OnboardingPage onboarding(h.model);
    onboarding.resize(800, 600);
    FittedText text;
    text.setRuns({{"npm test", false, false, true},
                  {" and ", false, false, false, ""},
                  {"docs", false, false, false, "https://example.com"}},
                 13);
    text.resize(300, 40);

    // The switch under test; from here on the widgets are only drawn into images.
    theme.setAppearance(Appearance::dark);
    struct Shown {
        const char* name;
        QWidget* widget;
        // Each entry holds a light and a dark value of one colour, and the two are looked for
        // separately.
        std::vector<LightDark> colours;
    };
    const Shown shown[] = {
        {"status bar", &bar, {Palette::line, Palette::side}},
        {"banner", &banner, {Palette::bad, Palette::badSoft}},
        {"onboarding", &onboarding, {Palette::bad}},
        {"text", &text, {Palette::code, Palette::accent}},
    };
    // Takes the number apart into red, green and blue from the top: 0x112233 gives 17, 34 and 51.
    // The shift binds tighter than the mask.
    auto rgb = [](std::uint32_t value) {
        return QColor::fromRgb(value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
    };
    for (const auto& s : shown) {
        const auto image = s.widget->grab().toImage();
        // The distinct colours of the image are enough, as the question is whether one occurs, not
        // how often.
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixelColor(x, y).rgb());
        for (const auto& colour : s.colours) {
            // Both checks are needed: a widget that draws nothing keeps no light colour either,
            // and one that is half updated may show both.
            EXPECT_FALSE(seen.contains(rgb(colour.light).rgb()))
                << s.name << " keeps " << std::hex << colour.light;
            EXPECT_TRUE(seen.contains(rgb(colour.dark).rgb()))
                << s.name << " lacks " << std::hex << colour.dark;
        }
    }
    theme.setAppearance(Appearance::system);
}

// Qt can keep a palette of its own for widgets under a style sheet, so a change of the
// application's palette may not reach them by itself.
TEST(AppearanceTest, TextUnderAStyleSheetTakesTheChosenPaletteToo) {
    auto& theme = Theme::shared();
    theme.install();
    theme.setAppearance(Appearance::light);
    // A style sheet of the widget's own, and one of an ancestor's.
    CodeBlock command("git status --short", 160);
    // The pointer owns the scroll area, which takes over the content at setWidget; the label
    // belongs to the content.
    std::unique_ptr<QScrollArea> scroll(plainScrollArea());
    auto* content = new QWidget;
    auto* label = new QLabel("In the scroll area", content);
    scroll->setWidget(content);
    command.show();
    scroll->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&command));
    // Dark comes first because the start is light, which makes both rounds a real change.
    for (auto appearance : {Appearance::dark, Appearance::light}) {
        theme.setAppearance(appearance);
        const auto& app = QApplication::palette();
        // Compared with the application's palette instead of fixed colours, so new theme colours
        // do not break the test.
        EXPECT_EQ(command.view()->palette().color(QPalette::Text), app.color(QPalette::Text));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), app.color(QPalette::WindowText));
    }
    theme.setAppearance(Appearance::system);
}

// A row that was rebuilt on each change would lose hover and focus, so the panel has to reuse
// entries by key. The counter and the addresses show whether it did.
TEST(MenuBarPanelTest, EntriesAreKeptAndUpdatedInPlaceAsTheModelChanges) {
    ScreenHarness h;
    auto asking = task(1, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->command = "npm test";
    asking.approval->directory = "/tmp/work";
    h.put({asking, task(2, TaskState::running, 1)});
    MenuBarPanel panel(h.model, {});
    // The starting count includes the entries built for the first content.
    const auto made = panel.rows().made();
    auto* running = dynamic_cast<TaskLineRow*>(panel.item("active/" + id(2).string()));
    ASSERT_TRUE(running);

    // Built with the same number, so it has the same id and thus the same key.
    auto renamed = task(2, TaskState::running, 1);
    renamed.title = "Renamed";
    h.put({asking, renamed});
    QApplication::processEvents();
    EXPECT_EQ(panel.rows().made(), made) << "a renamed task keeps its row";
    EXPECT_EQ(panel.item("active/" + id(2).string()), running);
    EXPECT_EQ(running->line()->title, "Renamed");

    auto answered = asking;
    // The approval is answered but the task's own state stays as it was, so it remains among those
    // that need something, now without a card.
    answered.approval->state = ApprovalState::approved;
    h.put({answered, renamed});
    QApplication::processEvents();
    // Exactly one new entry: the other row and the commands are left alone.
    EXPECT_EQ(panel.rows().made(), made + 1) << "the card turns into a row";
    EXPECT_FALSE(panel.item("card/" + id(1).string()));
    EXPECT_TRUE(panel.item("needs/" + id(1).string()));
    EXPECT_EQ(panel.item("active/" + id(2).string()), running);
}

TEST(MenuBarPanelTest, PanelEntriesAndCommands) {
    ScreenHarness h;
    int opened = 0, quits = 0, quickQuits = 0;
    // The order matters: open the window, quit, and quit at once.
    MenuBarPanel::Actions actions{[&] { ++opened; }, [&] { ++quits; }, [&] { ++quickQuits; }};
    MenuBarPanel empty(h.model, actions);
    // Without tasks a single placeholder stands above the commands, and there is nothing to stop.
    EXPECT_EQ(empty.keys(), (std::vector<std::string>{"nothing", "separator", "open", "queue", "quit"}));

    auto asking = task(1, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->command = "npm test";
    asking.approval->directory = "/tmp/work";
    h.put({asking, task(2, TaskState::reviewReady, 1), task(3, TaskState::running, 2)});
    MenuBarPanel panel(h.model, actions);
    // Tasks that need the user come before active ones. The one with an open approval gets a card,
    // the one for review a row, and stopAll appears now that a task runs.
    EXPECT_EQ(panel.keys(),
              (std::vector<std::string>{"needs", "card/" + id(1).string(), "needs/" + id(2).string(),
                                        "active", "active/" + id(3).string(), "separator", "open", "queue",
                                        "stopAll", "quit"}));
    QTest::mouseClick(panel.item("needs/" + id(2).string()), Qt::LeftButton);
    EXPECT_EQ(h.model.selection(), id(2));
    EXPECT_EQ(opened, 1);
    // The last button in the card approves, as the command checked below confirms.
    auto* approve = childrenOf<KitButton>(*panel.item("card/" + id(1).string())).back();
    approve->click();
    QTest::mouseClick(panel.item("stopAll"), Qt::LeftButton);
    auto sent = h.sent();
    // In the order of the clicks. The empty id is that of the approval made without one above.
    EXPECT_EQ(sent, (std::vector<CommandOp>{CommandOp{CommandOp::decide{id(1), UUID{}, true}},
                                            CommandOp{CommandOp::stopAll{}}}));
    // Stopping everything goes on to the third action; the ordinary quit is not called.
    EXPECT_EQ(quickQuits, 1) << "quits after the stop without a question";
    EXPECT_EQ(quits, 0);
}

// Walks the entries from top to bottom and measures each against the one before, so one wrong gap
// is reported with both its keys.
TEST(MenuBarPanelTest, EntriesSitTwelveApartAndCommandsTwoApartInsideTheInset) {
    ScreenHarness h;
    auto asking = task(1, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->command = "npm test";
    asking.approval->directory = "/tmp/work";
    h.put({asking, task(2, TaskState::reviewReady, 1), task(3, TaskState::running, 2)});
    MenuBarPanel panel(h.model, {});
    panel.show();
    QApplication::processEvents();
    EXPECT_EQ(panel.width(), 340);

    const auto keys = panel.keys();
    const std::set<std::string> commands = {"open", "queue", "stopAll", "quit"};
    // The card is left out, as its height depends on its content.
    const std::set<std::string> rows = {"needs/" + id(2).string(), "active/" + id(3).string()};
    std::optional<QRect> above;
    std::string aboveKey;
    for (const auto& key : keys) {
        const auto* entry = panel.item(key);
        ASSERT_TRUE(entry) << key;
        const QRect box(entry->mapTo(&panel, QPoint(0, 0)), entry->size());
        EXPECT_EQ(box.left(), 14) << key;
        // 340 less 14 on both sides leaves 312.
        EXPECT_EQ(box.width(), 340 - 2 * 14) << key;
        if (commands.contains(key) || rows.contains(key)) {
            EXPECT_EQ(box.height(), 28) << key;
        }
        if (key == "separator") {
            EXPECT_EQ(box.height(), 1);
        }
        if (above) {
            // Two commands in a row sit 2 apart; any other pair of neighbours, such as the
            // separator and the first command, sits 12 apart.
            const int gap = commands.contains(key) && commands.contains(aboveKey) ? 2 : 12;
            // QRect's bottom is the last row inside, hence the extra 1: a box from 40 with height
            // 28 ends at 67, and the next one at 80 gives a gap of 12.
            EXPECT_EQ(box.top() - above->bottom() - 1, gap) << aboveKey << " to " << key;
        } else {
            // The inset and one gap alone would put the first entry at 26; being lower means
            // something stands above it.
            EXPECT_GT(box.top(), 14 + 12) << "the header comes first";
        }
        above = box;
        aboveKey = key;
    }
    // Also makes sure that the loop has run, so the rectangle used next is there.
    ASSERT_EQ(aboveKey, "quit");
    EXPECT_EQ(panel.height() - above->bottom() - 1, 14) << "the panel's height follows its content";
}

// When room is short, the other parts of the bar have to shrink before the counts do. Two devices
// and three agents, one of them not signed in, fill the bar.
TEST(StatusBarTest, TheCountsShowWholeInJapaneseWhereTheOthersGiveWay) {
    ScreenHarness h;
    auto asking = task(1, TaskState::waitingApproval);
    asking.approval = Approval{};
    h.put({asking, task(2, TaskState::running, 1), task(3, TaskState::queued, 2)});
    HostInfo host;
    host.build = "1.2.1";
    host.remote.enabled = true;
    host.remote.devices = 2;
    host.remote.connected = 1;
    host.agents.push_back(AgentStatus::make(AgentKind::codex, "/usr/bin/codex", "0.41.0", {}, {}, {}, {}));
    host.agents.push_back(AgentStatus::make(AgentKind::claude, "/usr/bin/claude", "2.0.1", {}, {},
                                            "Not signed in. Run claude login.", {}));
    host.agents.push_back(AgentStatus::make(AgentKind::mock, {}, "built in", {}, {}, {}, {}));
    h.model.host.set(host);
    // Chosen before the views are built, as their texts are made at that point.
    Localizer::shared().setLanguage(AppLanguage::japanese);
    // The default window, and the smallest, where the agents keep their symbols and short names.
    for (int width : {1180, 860}) {
        StatusBar bar;
        bar.render(
            statusBar(h.model, Date::fromUnixSeconds(1'800'000'000), homeFolder(), Localizer::shared()));
        bar.resize(width, 28);
        bar.show();
        settle();
        const auto counts = qs(bar.view().counts);
        ElidedLabel* shown = nullptr;
        // Found by its full text, which the label keeps even when it draws less.
        for (auto* label : childrenOf<ElidedLabel>(bar))
            if (label->text() == counts) shown = label;
        ASSERT_NE(shown, nullptr);
        // A label at least as wide as its hint needs no cut.
        EXPECT_GE(shown->width(), shown->sizeHint().width()) << width << ": " << counts.toStdString();
        EXPECT_LE(shown->geometry().right(), width) << width;
    }
    Localizer::shared().setLanguage(AppLanguage::english);
}

// At 860 the task list and the inspector do not fit beside the middle column, so one must go. The
// test follows which one through a series of switches.
TEST(WindowColumns, AtTheSmallestWindowTheInspectorGivesWayBeforeTheMiddleColumn) {
    ScreenHarness h;
    h.model.setMode(ViewMode::expert);
    h.put({task(1, TaskState::running)});
    h.model.select(id(1));
    RecordingDesktop desktop;
    MainWindow window(h.model, h.localizer, desktop);
    window.resize(860, 540);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(h);
    auto* workbench = childrenOf<Workbench>(window).front();
    // Checks the model's switches and the visible columns together, so that the toolbar cannot
    // claim a column that is not there. The middle column may fall 2 short of its limit.
    auto expectColumns = [&](bool sidebar, bool inspector, const char* where) {
        settle(h);
        EXPECT_EQ(h.model.showSidebar(), sidebar) << where;
        EXPECT_EQ(h.model.showInspector(), inspector) << where;
        EXPECT_EQ(workbench->sidebar()->isVisible(), sidebar) << where;
        // There may be no inspector at all, so the pointer is tested first.
        EXPECT_EQ(workbench->inspector() && workbench->inspector()->isVisible(), inspector) << where;
        EXPECT_GE(workbench->widths().middle, middleKept - 2) << where;
        EXPECT_GE(workbench->page()->width(), middleKept - 2) << where;
    };
    expectColumns(true, false, "Expert's inspector beside the task list");
    toggleChanges(h.model);
    expectColumns(false, true, "the inspector turned on");
    toggleChanges(h.model);
    expectColumns(true, false, "the inspector turned off again");
    toggleChanges(h.model);
    expectColumns(false, true, "the inspector turned on again");
    // The column turned on last wins: this time the inspector makes room for the list.
    h.model.showSidebar.set(true);
    expectColumns(true, false, "the task list turned on");
    // Nobody switches anything here; width alone brings the inspector back.
    window.resize(1180, 780);
    expectColumns(true, true, "room for both: the inspector that gave way comes back");
    window.resize(860, 540);
    expectColumns(true, false, "the window made small");
}

// A column can be hidden for want of room or by the user, and just the first kind may return when
// the window grows. Both look the same in a small window, so the test widens it each time.
TEST(WindowColumns, AColumnThatGaveWayComesBackWithTheRoomAndOneTheUserHidStaysHidden) {
    ScreenHarness h;
    h.model.setMode(ViewMode::pro);
    h.put({task(1, TaskState::running)});
    h.model.select(id(1));
    RecordingDesktop desktop;
    MainWindow window(h.model, h.localizer, desktop);
    window.resize(860, 540);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* workbench = childrenOf<Workbench>(window).front();
    // Also compares the list's switch in the model, which has to follow when the list gives way.
    auto expectShown = [&](bool sidebar, bool inspector, const char* where) {
        settle(h);
        EXPECT_EQ(workbench->sidebar()->isVisible(), sidebar) << where;
        EXPECT_EQ(workbench->inspector() && workbench->inspector()->isVisible(), inspector) << where;
        EXPECT_EQ(h.model.showSidebar(), sidebar) << where << ": the toolbar's switch";
    };
    // Turning the inspector on in a small window pushes the list out; the user did not hide it.
    toggleChanges(h.model);
    expectShown(false, true, "the task list gave way to the inspector");
    window.resize(1180, 780);
    expectShown(true, true, "the window wide again");
    window.resize(860, 540);
    expectShown(false, true, "small again: the inspector the user turned on stays");
    window.resize(1180, 780);
    expectShown(true, true, "wide again");
    // Hidden by choice while there is room for it. The same two sizes as before must now leave it
    // hidden.
    h.model.showSidebar.set(false);
    expectShown(false, true, "the user hid the task list");
    window.resize(860, 540);
    expectShown(false, true, "small, without the task list");
    window.resize(1180, 780);
    expectShown(false, true, "the task list the user hid stays hidden");
}

TEST(MenuBarPanelTest, ALongFolderIsCutAtTheCardsEdgeAndWholeInItsTooltip) {
    ScreenHarness h;
    // Long enough to overflow the card, and with markup that a rich text tooltip would swallow.
    const std::string folder =
        "/srv/<b>fern</b>/Host/worktrees/1-add-retry-to-the-sync-client-and-drop-the-old-presets";
    auto asking = task(1, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->command = "npm test";
    asking.approval->directory = folder;
    h.put({asking});
    MenuBarPanel panel(h.model, {});
    panel.show();
    settle();
    auto* card = panel.item("card/" + id(1).string());
    ASSERT_TRUE(card);
    ElidedLabel* shown = nullptr;
    // The label's text is the whole folder even though less of it is drawn.
    for (auto* label : childrenOf<ElidedLabel>(*card))
        if (label->text() == qs(folder)) shown = label;
    ASSERT_TRUE(shown);
    EXPECT_LT(shown->width(), shown->sizeHint().width()) << "cut";
    // The label's right edge in the card's own coordinates, whatever lies between the two.
    EXPECT_LE(shown->mapTo(card, QPoint(shown->width(), 0)).x(), card->width() - 10)
        << "inside the card's inset";
    // Shown as its characters, whatever markup it seems to hold.
    const QString tip = shown->toolTip();
    QTextDocument document;
    document.setHtml(tip);
    // Qt shows a tooltip as rich text when it looks like it. In that case the text left after
    // parsing has to be the folder, otherwise the tip itself.
    EXPECT_EQ(Qt::mightBeRichText(tip) ? document.toPlainText() : tip, qs(folder));
}

// Growing for a card is the easy half; this checks that the height is given back.
TEST(MenuBarPanelTest, ThePanelShrinksBackWhenAnApprovalCardLeaves) {
    ScreenHarness h;
    auto asking = task(1, TaskState::waitingApproval);
    asking.approval = Approval{};
    asking.approval->command = "npm test";
    asking.approval->directory = "/tmp/work";
    h.put({asking, task(2, TaskState::running, 1)});
    MenuBarPanel panel(h.model, {});
    panel.show();
    QApplication::processEvents();
    const int withCard = panel.height();
    auto answered = asking;
    // Running and without an approval, the task moves to the active ones and its card goes.
    answered.state = TaskState::running;
    answered.approval.reset();
    h.put({answered, task(2, TaskState::running, 1)});
    settle();
    EXPECT_LT(panel.height(), withCard);
    const auto* last = panel.item("quit");
    ASSERT_TRUE(last);
    // The point lies just below the last row, not on its last pixel, so no 1 is taken off here.
    EXPECT_EQ(panel.height() - last->mapTo(&panel, QPoint(0, last->height())).y(), 14)
        << "the rows keep their gaps; the panel is as high as they are";
}

} // namespace
} // namespace fb::testing_app
