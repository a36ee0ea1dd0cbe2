// The inspector's widgets offscreen: tabs by mode, the Expert folds and their shared settings, the
// Changes pane's rows built as the list scrolls, the patch box as one text view, the action bar's chips.
#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "Golden.hpp"
#include "Settle.hpp"
#include "SnapshotStudio.hpp"
#include "WidgetChildren.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Views/ActionBar.hpp"
#include "FernbrightMac/Views/ApprovalCardWidget.hpp"
#include "FernbrightMac/Views/ChangesPane.hpp"
#include "FernbrightMac/Views/ChecksPane.hpp"
#include "FernbrightMac/Views/Chip.hpp"
#include "FernbrightMac/Views/DetailsPane.hpp"
#include "FernbrightMac/Views/ElidedLabel.hpp"
#include "FernbrightMac/Views/Inspector.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/LabeledValue.hpp"
#include "FernbrightMac/Views/LinkButton.hpp"
#include "FernbrightMac/Views/PatchBlock.hpp"
#include "FernbrightMac/Views/Pulse.hpp"
#include "FernbrightMac/Views/StyledText.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

namespace fb::testing_app {
namespace {

// Puts records, diffs and settings into a fixture model, lets the event loop run, then reads the
// real widgets back or clicks and types on them, checking the commands sent and the desktop calls
// made. The fixture's show() builds an inspector for the ID in `record`, so a test sets its
// starting mode, tab and data first. Later changes go through the model and need settle() before
// the widgets are read. Fold state lives in QSettings, outside the model, and is cleared before it
// can leak from one test into the next. The last test compares renderings of made-up data with
// kept pictures.
DiffReply diffOf(std::size_t files) {
    DiffReply diff;
    for (std::size_t i = 0; i < files; ++i) {
        FileDiff file;
        file.path = "src/file" + std::to_string(i) + ".txt";
        file.status = "M";
        file.additions = 2;
        file.deletions = 1;
        // Five lines: the header, one context line, two added and one removed, in step with the
        // counts above. The row test relies on the five when it checks lineCount() and the height.
        file.patch = "@@ -1,2 +1,3 @@\n context\n+added\n+more\n-removed";
        diff.files.push_back(file);
    }
    return diff;
}

// The inspector is declared after the harness and the desktop it is given. Members are destroyed
// in reverse order, so it goes first, while both still exist; keep that order when adding members.
struct InspectorTest : testing::Test {
    ScreenHarness h;
    RecordingDesktop desktop;
    std::unique_ptr<Inspector> inspector;
    TaskRecord record = task(1, TaskState::reviewReady);

    void SetUp() override {
        // QSettings outlives a single test, and the fold test leaves closed folds behind. Without
        // the removal the result of a test would depend on which ones ran before it.
        for (const char* key : {"expertFoldClosed.actions", "expertFoldClosed.details",
                                "expertFoldClosed.checks", "expertFoldClosed.changes"})
            QSettings().remove(key);
        record.worktree = "/work/tree";
        record.branch = "fern/one";
        record.turns = 1;
        h.put({record, task(2, TaskState::running)});
    }
    // Can be called again to open another task: the new inspector is built from the current
    // record.id before the old one is destroyed, so pointers into the old one must not be used
    // afterwards. A failed ASSERT in here leaves only show(), and the calling test goes on.
    void show(int height = 800) {
        inspector = std::make_unique<Inspector>(h.model, desktop, record.id);
        inspector->resize(420, height);
        inspector->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector.get()));
        settle(h);
    }
};

// Simple mode does not offer Details, so the inspector falls back to Changes without writing that
// back to the model. This is why the switch to Pro brings the Details pane up by itself, in the
// same inspector, with no click on its tab.
TEST_F(InspectorTest, TabsFollowTheModeAndKeepTheModelsSection) {
    h.model.setMode(ViewMode::simple);
    h.model.inspectorTab.set(InspectorTab::details);
    show();
    EXPECT_FALSE(inspector->segment(InspectorTab::details)->isVisible());
    EXPECT_TRUE(inspector->segment(InspectorTab::changes)->isActive());
    EXPECT_NE(dynamic_cast<ChangesPane*>(inspector->pane()), nullptr);
    EXPECT_EQ(h.model.inspectorTab(), InspectorTab::details) << "the model's choice is kept";

    EXPECT_EQ(inspector->segment(InspectorTab::changes)->mapTo(inspector.get(), QPoint()).y(), 6)
        << "the tabs start at the top of the column, 6 points down";

    h.model.setMode(ViewMode::pro);
    settle(h);
    EXPECT_TRUE(inspector->segment(InspectorTab::details)->isVisible());
    EXPECT_NE(dynamic_cast<DetailsPane*>(inspector->pane()), nullptr);

    QTest::mouseClick(inspector->segment(InspectorTab::checks), Qt::LeftButton);
    settle(h);
    EXPECT_EQ(h.model.inspectorTab(), InspectorTab::checks);
    auto* checks = dynamic_cast<ChecksPane*>(inspector->pane());
    ASSERT_NE(checks, nullptr);
    EXPECT_EQ(checks->message()->title().toStdString(), "No check command");
}

TEST_F(InspectorTest, ExpertFoldsAreSharedByEveryTaskAndAClosedFoldBuildsNothing) {
    h.model.setMode(ViewMode::expert);
    show();
    using enum InspectorSection;
    for (auto section : {actions, details, checks, changes})
        EXPECT_NE(inspector->foldContent(section), nullptr) << "every fold starts open";
    // Shows that the open fold holds at least one widget, so the null results after the toggles
    // mean something was taken away.
    auto* bar = inspector->foldContent(actions)->findChild<QWidget*>();
    ASSERT_NE(bar, nullptr);

    inspector->toggleFold(checks);
    inspector->toggleFold(actions);
    settle(h);
    // The setting records that a fold is closed, so a missing key means open; that is how the
    // removal in SetUp makes the four folds start open. A closed fold has null content: it is not
    // built at all, rather than built and hidden.
    EXPECT_TRUE(QSettings().value("expertFoldClosed.checks").toBool());
    EXPECT_EQ(inspector->foldContent(checks), nullptr);
    EXPECT_EQ(inspector->foldContent(actions), nullptr) << "no chips, and no Ctrl+. shortcut";

    // Only the settings link the two inspectors: the second is made for another task and must find
    // the Checks fold closed from the saved value, while the folds nobody toggled still open.
    record = task(2, TaskState::running);
    show();
    EXPECT_EQ(inspector->foldContent(checks), nullptr) << "another task keeps the fold closed";
    EXPECT_NE(inspector->foldContent(details), nullptr);
    EXPECT_NE(inspector->foldContent(changes), nullptr);
}

// With 2000 files in a window 600 high, the pane may build from one batch up to 199 rows at first,
// and must build more once the scroll bar reaches its end. The test asks only for growth, not for
// a given number of rows after one jump.
TEST_F(InspectorTest, ChangesRowsAreBuiltAsTheListScrolls) {
    h.model.setMode(ViewMode::pro);
    h.model.diff.set(diffOf(2000));
    show(600);
    auto* pane = dynamic_cast<ChangesPane*>(inspector->pane());
    ASSERT_NE(pane, nullptr);
    const auto first = pane->rows().keys().size();
    EXPECT_GE(first, ChangesPane::batch);
    EXPECT_LT(first, 200u) << "a long diff opens with its first rows only";

    auto* scroll = pane->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle(h);
    EXPECT_GT(pane->rows().keys().size(), first);

    // Each patch is one text view, whatever its number of lines.
    auto* row = pane->rows().find("src/file0.txt");
    ASSERT_NE(row, nullptr);
    auto patches = childrenOf<PatchBlock>(*row);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]->lineCount(), 5);
    // Each line takes 17 and the block adds a fixed 12, so five lines make 85 + 12 = 97. The same
    // sum gives 63 for the three-line approval patch and 29 for a single line, as checked further
    // down.
    EXPECT_EQ(patches[0]->height(), 17 * 5 + 12);
    EXPECT_TRUE(patches[0]->isReadOnly());
    EXPECT_TRUE(patches[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(patches[0]->lineWrapMode(), QTextEdit::NoWrap);

    const auto made = pane->rows().made();
    pane->toggle("src/file0.txt");
    settle(h);
    EXPECT_TRUE(childrenOf<PatchBlock>(*row).empty()) << "a folded file hides its patch";
    // The diff is a new object with equal content. `row` was found before this refresh and is read
    // after it, which holds only because the pane keeps its rows; the unchanged made() count below
    // confirms that none was built again.
    h.model.diff.set(diffOf(2000));
    settle(h);
    EXPECT_TRUE(childrenOf<PatchBlock>(*row).empty()) << "the fold outlives a refresh";
    EXPECT_EQ(pane->rows().made(), made) << "a refresh keeps the rows";
}

// The row is found by its new path, not the old one. diffOf leaves the status at \"M\", so the
// arrow between the names has to come from oldPath being set.
TEST_F(InspectorTest, RenamedFileRowAndTheNoteUnderACutPatch) {
    h.model.setMode(ViewMode::simple);
    auto diff = diffOf(1);
    diff.files[0].oldPath = "src/a.txt";
    diff.files[0].path = "src/b.txt";
    diff.files[0].truncated = true;
    h.model.diff.set(diff);
    show();
    auto* pane = dynamic_cast<ChangesPane*>(inspector->pane());
    auto* row = pane->rows().find("src/b.txt");
    ASSERT_NE(row, nullptr);
    bool renamed = false;
    for (auto* label : childrenOf<ElidedLabel>(*row))
        renamed = renamed || label->text() == QString::fromUtf8("src/a.txt \u2192 src/b.txt");
    EXPECT_TRUE(renamed);
    bool cut = false;
    // Visibility is part of the check, since a label may exist with the right text and still be
    // hidden from the user.
    for (auto* label : row->findChildren<QLabel*>())
        cut = cut || (label->isVisible() && label->text() == "Cut off. Open the worktree for the rest.");
    EXPECT_TRUE(cut);
}

// Only the patch is emptied; diffOf's counts of 2 added and 1 removed lines stay. The note that
// only the mode changed therefore cannot depend on those counts being zero.
TEST_F(InspectorTest, AChangeOfModeShowsInItsRowAndTheSummary) {
    h.model.setMode(ViewMode::simple);
    auto diff = diffOf(1);
    diff.files[0].patch = "";
    diff.files[0].oldMode = "100755";
    diff.files[0].newMode = "100644";
    h.model.diff.set(diff);
    show();
    auto* pane = dynamic_cast<ChangesPane*>(inspector->pane());
    auto* row = pane->rows().find(diff.files[0].path);
    ASSERT_NE(row, nullptr);
    // Searches plain and elided labels alike, so the test does not fix which kind of label carries
    // a text. The match is on the whole text, and hidden labels do not count.
    auto shown = [](QWidget& widget, const char* text) {
        for (auto* label : widget.findChildren<QLabel*>())
            if (label->isVisible() && label->text() == QString::fromUtf8(text)) return true;
        for (auto* label : childrenOf<ElidedLabel>(widget))
            if (label->isVisible() && label->text() == QString::fromUtf8(text)) return true;
        return false;
    };
    EXPECT_TRUE(shown(*row, "Mode 100755 \u2192 100644"));
    EXPECT_TRUE(shown(*row, "Only its mode changed"));
    EXPECT_TRUE(shown(*pane, "1 mode change"));
}

TEST_F(InspectorTest, DetailsUpdateTheirValuesInPlaceAndLinksSelectTheTask) {
    h.model.setMode(ViewMode::pro);
    h.model.inspectorTab.set(InspectorTab::details);
    record.usage = Usage{};
    record.usage->totalTokens = 5200;
    // Task 2 is in the model and task 3 is never put there. The second link must therefore read as
    // a deleted task and be disabled, while the first can be clicked to select its task.
    record.dependsOn = {id(2), id(3)};
    h.put({record, task(2, TaskState::running)});
    show();
    auto* pane = dynamic_cast<DetailsPane*>(inspector->pane());
    ASSERT_NE(pane, nullptr);
    // Gives an empty string when no row has that name, so a missing row fails the comparison
    // instead of crashing the test.
    auto valueOf = [&](const QString& name) {
        for (auto* field : childrenOf<LabeledValue>(*pane))
            if (field->nameLabel()->text() == name) return field->valueLabel()->text();
        return QString();
    };
    EXPECT_EQ(valueOf("Tokens"), "5.2k in context");
    // A list of pointers: the later comparison holds only if the same widgets are there in the
    // same order. Rows rebuilt with the right text would still fail it.
    const auto fields = childrenOf<LabeledValue>(*pane);

    // A poll with more tokens changes that value; no row is made again.
    record.usage->totalTokens = 15000;
    h.put({record, task(2, TaskState::running)});
    settle(h);
    EXPECT_EQ(valueOf("Tokens"), "15.0k in context");
    EXPECT_EQ(childrenOf<LabeledValue>(*pane), fields);

    auto links = childrenOf<LinkButton>(*pane);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1]->text(), "Deleted task");
    EXPECT_FALSE(links[1]->isEnabled());
    QTest::mouseClick(links[0], Qt::LeftButton, {}, QPoint(4, links[0]->height() / 2));
    settle(h);
    EXPECT_EQ(h.model.selection(), id(2));
}

// The two actions go different ways: Stop, pressed by its shortcut, becomes a command to the
// service, while copying the ID goes to the desktop. Both lists are compared whole, so an extra
// command or desktop call fails the test too.
TEST_F(InspectorTest, ActionChipsSendCommandsAndTheStopShortcutActsWhileEnabled) {
    h.model.setMode(ViewMode::expert);
    record.state = TaskState::running;
    h.put({record});
    show();
    ASSERT_NE(inspector->foldContent(InspectorSection::actions), nullptr);
    auto bars = childrenOf<ActionBar>(*inspector->foldContent(InspectorSection::actions));
    ASSERT_EQ(bars.size(), 1u);
    auto* bar = bars[0];
    ASSERT_NE(bar->chip("stop"), nullptr);
    EXPECT_TRUE(bar->chip("stop")->isEnabled());
    EXPECT_FALSE(bar->chip("delete")->isEnabled());
    QTest::keyClick(inspector.get(), Qt::Key_Period, Qt::ControlModifier);
    QTest::mouseClick(bar->chip("copyID"), Qt::LeftButton);
    settle(h);
    EXPECT_EQ(h.sent(), (std::vector<CommandOp>{CommandOp{CommandOp::stop{record.id}}}));
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"copy " + record.id.string()}));

    record.state = TaskState::stopped;
    h.put({record});
    settle(h);
    // The bar is kept across the update, but the chip is looked up again by its key, so a chip
    // replaced during the update does no harm here.
    ASSERT_NE(bar->chip("stop"), nullptr);
    EXPECT_FALSE(bar->chip("stop")->isEnabled());
    QTest::keyClick(inspector.get(), Qt::Key_Period, Qt::ControlModifier);
    settle(h);
    // The one command is the Stop sent earlier, while the task was running; the second key press
    // must not add another.
    EXPECT_EQ(h.sent().size(), 1u) << "a disabled Stop chip answers no shortcut";
}

TEST_F(InspectorTest, CutOffFromTheServiceItsChipsGoOffAtOnceAndComeBack) {
    h.model.setMode(ViewMode::expert);
    h.model.host.set(HostInfo{});
    record.state = TaskState::running;
    h.put({record});
    show();
    // at(0) throws when there is no action bar, which fails the test cleanly where [0] would be
    // undefined behaviour.
    auto* bar = childrenOf<ActionBar>(*inspector->foldContent(InspectorSection::actions)).at(0);
    for (const char* key : {"stop", "pin", "rename"})
        ASSERT_TRUE(bar->chip(key)->isEnabled()) << key;

    // The service stops answering: nothing else about the task changes.
    h.model.link.set(Link{Link::failed{"The background service did not answer in time."}});
    settle(h);
    // Fetched again after each change of the link, so the test holds whether the chips are updated
    // in place or the whole bar is rebuilt.
    bar = childrenOf<ActionBar>(*inspector->foldContent(InspectorSection::actions)).at(0);
    for (const char* key : {"stop", "pin", "rename"}) {
        EXPECT_FALSE(bar->chip(key)->isEnabled()) << key;
        EXPECT_EQ(bar->chip(key)->toolTip(), "Not available while the background service is not answering.");
    }
    EXPECT_TRUE(bar->chip("copyID")->isEnabled()) << "the window's own actions stay";
    QTest::keyClick(inspector.get(), Qt::Key_Period, Qt::ControlModifier);
    settle(h);
    // Checked after the key press: the shortcut must be off together with its chip, or a Stop
    // would be sent while the service is not answering.
    EXPECT_TRUE(h.sent().empty());

    h.model.link.set(Link{Link::ready{}});
    settle(h);
    bar = childrenOf<ActionBar>(*inspector->foldContent(InspectorSection::actions)).at(0);
    EXPECT_TRUE(bar->chip("stop")->isEnabled());
}

// There are two limits: 3000 lines are cut to 2500, and those would need 2500 * 17 + 12 = 42512 in
// height, so the block stops at the 420 passed in and scrolls. A single line of 401 characters
// stays at 17 + 12 = 29 and scrolls sideways instead.
TEST(PatchBlockWidget, ALongPatchIsCappedAndAWideLineScrollsSidewaysBesideItsRows) {
    std::string patch;
    for (int i = 0; i < 3000; ++i)
        patch += "+line " + std::to_string(i) + "\n";
    PatchBlock tall(patch, 420);
    tall.resize(400, tall.height());
    tall.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tall));
    EXPECT_EQ(tall.lineCount(), 2500);
    EXPECT_EQ(tall.height(), 420);
    EXPECT_GT(tall.verticalScrollBar()->maximum(), 0);

    PatchBlock wide("+" + std::string(400, 'x'), 420);
    wide.resize(300, wide.height());
    wide.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
    QApplication::processEvents();
    EXPECT_GT(wide.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(wide.viewport()->height(), 29) << "the sideways bar takes no room from the row";
}

/// A waiting edit of three lines, as the approval card shows it.
TaskRecord askingForAnEdit(int n) {
    auto t = task(n, TaskState::waitingApproval);
    t.approval = Approval{};
    t.approval->id = id(90);
    t.approval->kind = ApprovalKind::fileChange;
    t.approval->command = "Apply the edit to src/sync/client.ts";
    t.approval->directory = "/work/tree";
    t.approval->files = {"src/sync/client.ts"};
    // The header, one removed and one added line make the three rows that the height check of the
    // approval card counts on.
    t.approval->detail = "@@ -40 +40 @@\n-  return fetch(url);\n+  return withRetry(() => fetch(url));";
    // Counted from the real clock, so a card rendered at once has almost the same time left on
    // every run. A fixed date would leave a different time each day and pass in the end.
    t.approval->expiresAt = Date::now().adding(299);
    return t;
}

TEST_F(InspectorTest, TheApprovalCardsPatchTakesTheHeightOfItsRows) {
    auto t = askingForAnEdit(3);
    h.put({t});
    ApprovalCardWidget card(Date::now);
    card.render(approvalCard(h.model, t, *t.approval, Date::now(), homeFolder()));
    // The patch belongs to the card's detail, so the detail is opened before the block is looked
    // for and measured.
    card.setDetailOpen(true);
    card.resize(560, 400);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    settle(h);
    auto patches = childrenOf<PatchBlock>(card);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]->height(), 17 * 3 + 12);
    EXPECT_LE(patches[0]->geometry().bottom(), patches[0]->parentWidget()->height()) << "not cut";
}

// Each of the three looks yields seven pictures, six of the inspector and one of the approval
// card, so 21 in all. The theme and the localizer are shared by the whole test program; they are
// set before the widgets of a look are built and put back at the end.
TEST(InspectorSnapshots, EachPaneInEachAppearanceAndLanguage) {
    auto& theme = Theme::shared();
    auto& localizer = Localizer::shared();
    const QDir folder = snapshotStudio();
    for (const char* key : {"expertFoldClosed.actions", "expertFoldClosed.details", "expertFoldClosed.checks",
                            "expertFoldClosed.changes"})
        QSettings().remove(key);
    // The name becomes part of the picture's file name. Renaming a look or a pane makes the test
    // search for another kept picture, and it fails until one exists.
    struct Look {
        const char* name;
        Appearance appearance;
        AppLanguage language;
    };
    for (const auto& look : {Look{"light-en", Appearance::light, AppLanguage::english},
                             Look{"dark-en", Appearance::dark, AppLanguage::english},
                             Look{"light-ja", Appearance::light, AppLanguage::japanese}}) {
        localizer.setLanguage(look.language);
        theme.setAppearance(look.appearance);
        ScreenHarness h;
        h.model.projects.set({project(200, "fern-web", "npm test")});
        // The task's times are fixed numbers rather than offsets from now, so the durations drawn
        // stay the same: the run lasts 800 seconds, from 100 to 900, and the check 12.4, from 910
        // to 922.4.
        auto t = task(1, TaskState::reviewReady, 800'000'000);
        t.title = "Fix the login timeout";
        t.worktree = QDir::homePath().toStdString() + "/.fern/worktrees/fix-login";
        t.branch = "fern/fix-login";
        t.baseSHA = "4f2a9c81d0e3b7a6";
        t.baseRef = "main";
        t.revision = 12;
        t.attempt = 2;
        t.turns = 3;
        t.version = 40;
        t.agent = AgentKind::claude;
        t.sessionID = "sess-8841";
        t.startedAt = Date{800'000'100};
        t.endedAt = Date{800'000'900};
        t.result = ResultInfo{"4f2a9c81d0e3", "9d0c1e2f3a4b5c6d", 3, 14, 5};
        t.usage = Usage{};
        t.usage->inputTokens = 5200;
        t.usage->cachedInputTokens = 1200;
        t.usage->outputTokens = 830;
        t.usage->contextWindow = 200000;
        t.history = {{1, "fern/fix-login-1", "/w/1", "Failed"}};
        t.verification = Verification{};
        t.verification->state = VerificationState::failed;
        t.verification->command = "npm test";
        t.verification->exitCode = 1;
        t.verification->candidate = "9d0c1e2f3a4b5c6d";
        t.verification->startedAt = Date{800'000'910};
        t.verification->finishedAt = Date{800'000'922.4};
        t.verification->tail =
            "> fern-web@1.0.0 test\n> jest\n\nFAIL src/login.test.ts\n  ✕ times out after 30 s (31 ms)\n\n"
            "Tests: 1 failed, 41 passed, 42 total";
        h.put({t});
        DiffReply diff;
        // Builds the four kinds of row the pictures need: an edit with its patch, a rename with an
        // old path, a binary file, and a truncated file that has counts but no patch. Their
        // additions add up to 14 and their deletions to 5, the same figures as in the task's
        // result above.
        auto file = [](std::string path, std::string status, int add, int del, std::string patch) {
            FileDiff f;
            f.path = std::move(path);
            f.status = std::move(status);
            f.additions = add;
            f.deletions = del;
            f.patch = std::move(patch);
            return f;
        };
        diff.files.push_back(file(
            "src/login.ts", "M", 3, 1,
            "@@ -10,6 +10,8 @@ export async function login(user: User) {\n   const started = Date.now();\n"
            "-  const timeout = 5000;\n+  const timeout = settings.loginTimeout ?? 30000;\n"
            "+  // A slow identity provider gets the whole wait.\n+  await provider.ready(timeout);\n"
            "   return session(user);"));
        auto renamed = file("src/auth/timeouts.ts", "R", 1, 0,
                            "@@ -1 +1,2 @@\n export const defaults = {};\n+export const login = 30000;");
        renamed.oldPath = "src/timeouts.ts";
        diff.files.push_back(renamed);
        auto logo = file("assets/logo.png", "A", 0, 0, "");
        logo.binary = true;
        diff.files.push_back(logo);
        auto big = file("package-lock.json", "M", 10, 4, "");
        big.truncated = true;
        diff.files.push_back(big);
        h.model.diff.set(diff);
        h.model.checkLog.set("");
        RecordingDesktop desktop;
        struct Pane {
            const char* name;
            ViewMode mode;
            InspectorTab tab;
            /// The Expert fold shown closed, if any.
            const char* closed = nullptr;
        };
        // The Simple entry asks for Details, which that mode does not offer, so its picture shows
        // the fallback to Changes. Entries that name no fold leave `closed` null.
        for (const auto& pane :
             {Pane{"changes", ViewMode::pro, InspectorTab::changes},
              Pane{"checks", ViewMode::pro, InspectorTab::checks},
              Pane{"details", ViewMode::pro, InspectorTab::details},
              Pane{"simple", ViewMode::simple, InspectorTab::details},
              Pane{"expert", ViewMode::expert, InspectorTab::changes},
              Pane{"expert-folded", ViewMode::expert, InspectorTab::changes, "expertFoldClosed.details"}}) {
            h.model.setMode(pane.mode);
            h.model.inspectorTab.set(pane.tab);
            // Written before the inspector is built, so that it opens with the fold already
            // closed. It is removed after the picture, or the plain Expert picture of the next
            // look would show the fold closed as well.
            if (pane.closed) QSettings().setValue(pane.closed, true);
            Inspector inspector(h.model, desktop, t.id);
            inspector.setAutoFillBackground(true);
            inspector.resize(420, 860);
            inspector.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
            settle(h);
            // This overload compares one grab and does not try again, unlike the one that takes a
            // widget. Whatever changes the picture must therefore have landed by the end of
            // settle().
            expectPicture(folder, QString("inspector-%1-%2.png").arg(pane.name, look.name),
                          inspector.grab().toImage());
            if (pane.closed) QSettings().remove(pane.closed);
        }
        // Made anew for each look, so every card starts from a full 299 seconds instead of what
        // the earlier renderings left over.
        auto asking = askingForAnEdit(2);
        h.put({t, asking});
        ApprovalCardWidget card(Date::now);
        card.render(approvalCard(h.model, asking, *asking.approval, Date::now(), homeFolder()));
        card.setDetailOpen(true);
        card.setAutoFillBackground(true);
        card.resize(560, 360);
        card.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
        QApplication::processEvents();
        expectPicture(folder, QString("inspector-patch-approval-%1.png").arg(look.name),
                      card.grab().toImage());
    }
    localizer.setLanguage(AppLanguage::english);
    theme.setAppearance(Appearance::system);
}

} // namespace
} // namespace fb::testing_app
