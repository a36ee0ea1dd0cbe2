// The app model against the real engine: the background service program over its socket, the engine
// inside the app, and the app program itself quitting on SIGTERM. Temporary home and data folders; the
// model runs on the Qt main thread as in the app.

#include "EndToEndFixture.hpp"

#include "../FernbrightMacCore/ViewModelFixture.hpp"
#include "SettingsWidgets.hpp"

#include "FernbrightMac/Core/Paths.hpp"
#include "FernbrightMac/Shell/AppChannelsReal.hpp"
#include "FernbrightMac/Shell/DemoWorkspace.hpp"
#include "FernbrightMac/Shell/MainExecutor.hpp"
#include "FernbrightMac/Shell/SettingsWindow.hpp"
#include "FernbrightMac/Views/ApprovalCardWidget.hpp"
#include "FernbrightMac/Views/ChangesPane.hpp"
#include "FernbrightMac/Views/ChecksPane.hpp"
#include "FernbrightMac/Views/CodeBlock.hpp"
#include "FernbrightMac/Views/ComposerPage.hpp"
#include "FernbrightMac/Views/DetailsPane.hpp"
#include "FernbrightMac/Views/FittedText.hpp"
#include "FernbrightMac/Views/Inspector.hpp"
#include "FernbrightMac/Views/KitButton.hpp"
#include "FernbrightMac/Views/MineGroupPage.hpp"
#include "FernbrightMac/Views/MineReviewCard.hpp"
#include "FernbrightMac/Views/MineSetupSheet.hpp"
#include "FernbrightMac/Views/NowBoxWidget.hpp"
#include "FernbrightMac/Views/PairingSheet.hpp"
#include "FernbrightMac/Views/PatchBlock.hpp"
#include "FernbrightMac/Views/PhoneSettingsPane.hpp"
#include "FernbrightMac/Views/PromptEdit.hpp"
#include "FernbrightMac/Views/QRTile.hpp"
#include "FernbrightMac/Views/StateCardSlot.hpp"
#include "FernbrightMac/Views/TaskDetail.hpp"
#include "WidgetChildren.hpp"

#include "FBCore/Product.hpp"
#include "FBCore/Spawn.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBEngine/Engine.hpp"
#include "FBStore/Store.hpp"
#include "tests/TestRepository.hpp"

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <QCoreApplication>
#include <QMessageBox>
#include <QTest>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

namespace fb::testing_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared for equality with the task's note and with a timeline item, so it has to match the
// engine's wording to the letter.
const std::string shutdownNote =
    "Fern Bright quit while the agent was working. The worktree is intact; resume to continue.";

// The task goes through the service program here: the model has no engine of its own, and the host
// it mirrors reports itself as not embedded.
TEST_F(EndToEnd, TheModelMirrorsADemoTaskThroughTheBackgroundService) {
    launchHost();
    auto& app = make({});
    ASSERT_NO_FATAL_FAILURE(mirrorADemoTask(app));
    EXPECT_FALSE(app.engine());
    EXPECT_EQ(app.host()->build, Product::version);
    EXPECT_FALSE(app.host()->embedded);
    // Sends SIGTERM, waits for the end and empties the host pointer, so TearDown does not stop it
    // a second time.
    EXPECT_EQ(terminate(host), 0);
}

TEST_F(EndToEnd, TheModelMirrorsADemoTaskOfTheEngineInsideTheApp) {
    auto& app = make(embedded());
    ASSERT_NO_FATAL_FAILURE(mirrorADemoTask(app));
    ASSERT_TRUE(app.engine());
    EXPECT_TRUE(app.host()->embedded);
    // The engine is stopped while the events still run, before TearDown stops the background
    // thread and drops the model.
    EXPECT_TRUE(shutDown(app));
}

TEST_F(EndToEnd, TheInspectorShowsADemoTasksDiffReloadsItsCheckLogAndListsEarlierAttempts) {
    auto& app = make(embedded());
    ASSERT_NO_FATAL_FAILURE(mirrorADemoTask(app));
    // Copied out of the map, which holds the one task that mirrorADemoTask created.
    const auto id = app.tasks->begin()->first;
    RecordingDesktop desktop;
    app.setMode(ViewMode::pro);
    app.showInspector.set(true);
    Inspector inspector(app, desktop, id);
    inspector.resize(420, 800);
    inspector.show();

    // The cast gives null if the inspector opened on another pane, and the next line then ends the
    // test.
    auto* changes = dynamic_cast<ChangesPane*>(inspector.pane());
    ASSERT_NE(changes, nullptr);
    // The diff is loaded in the background, so its row is waited for. In the failure text, 99
    // files means that no diff was there at all.
    ASSERT_TRUE(pumpUntil([&] { return changes->rows().find("notes.txt") != nullptr; }, 60s))
        << "the diff shows: " << (app.diff() ? app.diff()->files.size() : 99) << " files, first "
        << (app.diff() && !app.diff()->files.empty() ? app.diff()->files[0].path : "") << ", loading "
        << app.diffLoading();
    auto patches = childrenOf<PatchBlock>(*changes->rows().find("notes.txt"));
    // Checked before the first element is read. One changed file is expected to give exactly one
    // block.
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_TRUE(patches[0]->toPlainText().contains("+Hello from the demo agent"));

    // A check command, then a run of the checks: the log is loaded again once the run has ended.
    auto project = *app.project(app.tasks->at(id).projectID);
    // The update takes a whole project record, so a copy of the mirrored one is changed and sent.
    // The wait after it is for the change to come back through the mirror.
    project.testCommand = "echo checked-by-the-test";
    app.run(CommandOp{CommandOp::updateProject{project}});
    ASSERT_TRUE(pumpUntil([&] { return !app.project(project.id)->testCommand.empty(); }));
    app.inspectorTab.set(InspectorTab::checks);
    // A change of tab brings another pane object, so the pane is fetched anew and the earlier
    // changes pointer is not used again.
    ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<ChecksPane*>(inspector.pane()) != nullptr; }));
    auto* checks = dynamic_cast<ChecksPane*>(inspector.pane());
    // A check command exists by now, but no run has taken place.
    EXPECT_EQ(checks->message()->title().toStdString(), "Checks have not run");
    app.run(CommandOp{CommandOp::verify{id}});
    // Both parts are needed: the run can count as passed before its output has been loaded into
    // the model.
    ASSERT_TRUE(pumpUntil([&] {
        const auto& run = app.tasks->at(id).verification;
        return run && run->state == VerificationState::passed &&
               app.checkLog().find("checked-by-the-test") != std::string::npos;
    })) << app.banner().value_or("");
    // The pane follows the model a little later, and its log widget may not exist yet, so the
    // pointer is tested first.
    ASSERT_TRUE(pumpUntil([&] {
        return checks->log() && checks->log()->view()->toPlainText().contains("checked-by-the-test");
    }));
    // The button follows the run's state, which may reach the pane after its log.
    EXPECT_TRUE(pumpUntil([&] { return checks->runAgain()->isVisible(); }));

    // A retry keeps the first attempt among the earlier ones.
    app.run(CommandOp{CommandOp::retry{id}});
    ASSERT_TRUE(pumpUntil([&] { return !app.tasks->at(id).history.empty(); })) << app.banner().value_or("");
    app.inspectorTab.set(InspectorTab::details);
    // The cast is repeated on each look, since the details pane may not have replaced the checks
    // pane yet; until then it gives null and the wait goes on.
    ASSERT_TRUE(pumpUntil([&] {
        auto* details = dynamic_cast<DetailsPane*>(inspector.pane());
        return details && std::ranges::any_of(details->shown(), [](const DetailSection& section) {
                   return section.key == "Earlier attempts" && section.rows.size() == 1 &&
                          section.rows[0].label == "Attempt 1";
               });
    }));

    EXPECT_TRUE(shutDown(app));
}

// One TaskDetail is kept from the approval to the accepted state, so the test also covers how its
// card slot changes from one card to the next.
TEST_F(EndToEnd, TheTaskDetailApprovesOnItsCardAcceptsOnTheReviewCardAndShowsTheMergeLine) {
    auto& app = make(embedded());
    ASSERT_NO_FATAL_FAILURE(addARepository(app));
    // The script's first line makes the agent ask before it runs the echo. The file is written
    // only after that, so there is no result to review until the card is answered.
    createDemoTask(app,
                   "@ask echo approved-on-the-card\n@write notes.txt=Hello from the demo agent\n@say Done.");
    // Waits only for the task to exist. mirrorADemoTask would not do here, as it waits for review,
    // which this task cannot reach without the approval.
    ASSERT_TRUE(pumpUntil([&] { return !app.tasks->empty(); })) << app.banner().value_or("");
    const auto id = app.tasks->begin()->first;
    RecordingDesktop desktop;
    TaskDetail view(app, desktop, id);
    view.resize(900, 900);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    ASSERT_TRUE(pumpUntil([&] { return view.card()->approvalCard() != nullptr; }))
        << rawValue(app.tasks->at(id).state) << " " << app.banner().value_or("");
    // The click goes through Qt's mouse events to the button, not straight to the model.
    QTest::mouseClick(view.card()->approvalCard()->approveButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return view.card()->kind() == StateCardKind::review; }))
        << rawValue(app.tasks->at(id).state) << " " << app.banner().value_or("");
    EXPECT_TRUE(std::any_of(app.items->begin(), app.items->end(), [](const TimelineItem& item) {
        return item.kind == ItemKind::command &&
               item.detail.find("approved-on-the-card") != std::string::npos;
    })) << "the approved command ran";

    // No check command: the result is accepted unverified, by its primary button's Ctrl+Return.
    auto buttons = view.card()->buttons();
    // Reading the last element of an empty list would be undefined, so an empty list ends the test
    // here.
    ASSERT_FALSE(buttons.empty());
    EXPECT_EQ(buttons.back()->text().toStdString(), "Accept Unverified");
    // A card that came on the task on screen takes its key once it has been seen for a second.
    ASSERT_TRUE(pumpUntil([&] { return view.card()->keysArmed(); }));
    // The key goes to the whole detail view and not to the button, so the view has to pass it on
    // to the card's primary action.
    QTest::keyClick(&view, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return view.card()->kind() == StateCardKind::accepted; }))
        << rawValue(app.tasks->at(id).state) << " " << app.banner().value_or("");
    const auto branch = app.tasks->at(id).branch;
    // With an empty branch the merge line below would have nothing real to compare.
    ASSERT_FALSE(branch.empty());
    // Searched inside the card only, so code blocks elsewhere in the view are not counted.
    auto blocks = childrenOf<CodeBlock>(*view.card()->card());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->view()->toPlainText().toStdString(), "git merge " + branch);
    auto copy = view.card()->buttons();
    ASSERT_EQ(copy.size(), 1u);
    copy[0]->click();
    // The whole list is compared, so this also shows that the desktop was asked for nothing else
    // since the view was made.
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"copy git merge " + branch}));

    EXPECT_TRUE(shutDown(app));
}

TEST_F(EndToEnd, TwoQuickControlReturnsInTheComposerCreateOneTask) {
    auto& app = make(embedded());
    ASSERT_NO_FATAL_FAILURE(addARepository(app));
    // Set on the draft before the page is built. The created task is checked for this agent at the
    // end.
    app.draftAgent.set(AgentKind::mock);

    ComposerPage page(app, nullptr);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::keyClicks(page.prompt(), "@say Done.");
    // The typed text has to reach the composer's state first, or the shortcut could act on an
    // unfinished prompt.
    ASSERT_TRUE(pumpUntil([&] { return page.composer().state().prompt == "@say Done."; }));
    QTest::keyClick(page.prompt(), Qt::Key_Return, Qt::ControlModifier);
    // Sent without waiting for the first one's answer, which is the moment when a second task
    // could be created.
    QTest::keyClick(page.prompt(), Qt::Key_Return, Qt::ControlModifier);
    // A selected task and a finished start together show that the first request was answered.
    ASSERT_TRUE(pumpUntil([&] { return app.selection().has_value() && !page.composer().state().starting; }))
        << app.banner().value_or("");
    // Another poll after the answer: a second task would be mirrored by now.
    const auto polled = app.cursor().version;
    // The wait ends either with a newer version from the engine or at once when a second task
    // appears, in which case the count below fails.
    ASSERT_TRUE(pumpUntil([&] { return app.cursor().version > polled || app.tasks->size() > 1; }, 30s));
    EXPECT_EQ(app.tasks->size(), 1u);
    // A successful start empties the prompt.
    EXPECT_EQ(page.prompt()->toPlainText(), "");
    EXPECT_EQ(app.tasks->begin()->second.agent, AgentKind::mock);
}

TEST_F(EndToEnd, TheDemoOpeningLeavesItsTasksWhereTheShotsNeedThemInAFolderOfItsOwn) {
    auto options = embedded();
    // The folder for the pictures lies inside the test's temporary root. The same option is read
    // again below as the argument of setUp.
    options.snapshot = root.path / "shots";
    auto& app = make(options);
    app.start();
    // The opening shows its folder as "~" until the walk's end, which this test does not reach.
    struct HomeShownAgain {
        // A destructor does this because a failed ASSERT returns from the test early. The setting
        // belongs to the process and would otherwise carry over into later tests.
        ~HomeShownAgain() { showAsHome({}); }
    } homeShownAgain;
    std::optional<Demo::Workspace> workspace;
    // Separate from the workspace, because setUp can finish without giving one: the flag says that
    // it ended, the optional whether it worked.
    bool opened = false;
    app.spawn(
        [](AppModel& app, std::optional<Demo::Workspace>& workspace, bool& opened) -> asio::awaitable<void> {
            workspace = co_await Demo::setUp(app, *app.options.snapshot);
            opened = true;
        }(app, workspace, opened));
    ASSERT_TRUE(pumpUntil([&] { return opened; }, 90s)) << app.banner().value_or("");
    ASSERT_TRUE(workspace) << app.banner().value_or("");
    EXPECT_EQ(workspace->folder.path.parent_path(), root.path) << "beside the data directory";
    EXPECT_TRUE(workspace->folder.path.filename().string().starts_with("demo-"));
    // Five characters of "demo-" and six more.
    EXPECT_EQ(workspace->folder.path.filename().string().size(), 11u);
    EXPECT_EQ(app.project(workspace->project)->testCommand, "test -d Sources");
    EXPECT_EQ(app.settings->maxActive, 3);
    EXPECT_EQ(app.settings->defaultAgent, AgentKind::mock);
    // Gives no value for a missing ID or a task not mirrored, so the comparisons below fail with a
    // message instead of throwing from at().
    const auto state = [&](const std::optional<UUID>& task) {
        return task && app.tasks->contains(*task) ? std::optional(app.tasks->at(*task).state.value)
                                                  : std::nullopt;
    };
    EXPECT_EQ(state(workspace->exportTask), TaskState::reviewReady);
    EXPECT_EQ(state(workspace->tidyTask), TaskState::waitingApproval);
    EXPECT_EQ(state(workspace->renameTask), TaskState::running);
    // This task is looked up by its title and waited for, since it may fail only after setUp has
    // returned. The three states above must hold at once.
    const auto migrateFailed = [&] {
        for (const auto& [id, task] : app.tasks())
            if (task.title == "Migrate the old config reader" && task.state == TaskState::failed) return true;
        return false;
    };
    EXPECT_TRUE(pumpUntil(migrateFailed));

    EXPECT_TRUE(shutDown(app));
}

TEST_F(EndToEnd, ADemoGroupStartedFromTheSetupSheetMinesIsPassedOnItsPageAndEndsDone) {
    auto& app = make(embedded());
    ASSERT_NO_FATAL_FAILURE(addARepository(app));

    // No harness is installed here: every seat falls to the demo agent.
    app.miningSetup.set(true);
    auto* sheet = new MineSetupSheet(app, defaults);
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Checked before the start, so that the group does not depend on a real agent.
    for (const auto& seat : sheet->setup().state().seats)
        EXPECT_EQ(seat.agent, AgentKind::mock);
    // The miners take two seconds each, so the page is seen mining.
    sheet->prompt()->setPlainText("Write the shared note.\n@mine-slow 2");
    // A click on a disabled button does nothing in Qt, so the sheet must have accepted the prompt
    // first. If it does not, its own problem text is shown.
    ASSERT_TRUE(pumpUntil([&] { return sheet->startButton()->isEnabled(); }))
        << sheet->problem().toStdString();
    sheet->startButton()->click();
    // The start shows in two effects on the model: the setup is closed and the new group is
    // selected.
    ASSERT_TRUE(pumpUntil([&] { return !app.miningSetup() && app.selectedGroup().has_value(); }))
        << app.banner().value_or("");
    sheet->close();

    RecordingDesktop desktop;
    // Built for the group that the sheet's start selected, while its miners are still at work.
    MineGroupPage page(app, desktop, app.selectedGroup()->id);
    page.resize(900, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The three conditions must hold in the same look. The looks come between rounds of events, so
    // a stage that passed too quickly could be missed.
    ASSERT_TRUE(pumpUntil([&] {
        return page.shown().stage == 2 && page.shown().live && page.nowBox()->isVisible();
    })) << app.selectedGroup()->note;
    // The page puts up another card for each stage, so the cast stays null until the review card
    // is there.
    ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<MineReviewCard*>(page.card()) != nullptr; }))
        << app.selectedGroup()->note;
    EXPECT_EQ(page.shown().here, "Your review");
    EXPECT_FALSE(page.stopButton()->isVisible());
    // The card is fetched again at the click, as no pointer was kept from the wait.
    dynamic_cast<MineReviewCard*>(page.card())->passButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return app.selectedGroup()->phase == MinePhase::done; }))
        << app.selectedGroup()->note;
    // A second wait, because the page follows the model and may still show the review when the
    // group is already done.
    EXPECT_TRUE(pumpUntil([&] { return page.shown().card.kind == MineCardView::Kind::done; }));
    EXPECT_EQ(page.shown().here, "Passed");
    EXPECT_FALSE(page.shown().reports.empty());
}

/// Whether a process holds a lock on `file`, read from the kernel's list so that looking takes none: the
/// file exists a moment before its lock is held.
bool lockHeld(const fs::path& file) {
    struct stat info {};
    // A file that does not exist yet counts as not locked, so the caller can simply keep asking.
    if (::stat(file.c_str(), &info) != 0) return false;
    // A line of /proc/locks gives the file as major:minor:inode followed by a space. With the
    // colon and the space around it, inode 234 does not match a line for 1234.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    // Only lines marked FLOCK count, which are the locks taken with flock.
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

// The service gets the directory first, and the app's engine must then report a failed link and
// leave no API behind. TearDown ends the service.
TEST_F(EndToEnd, TheEngineInsideTheAppDoesNotOpenADataDirectoryTheServiceHolds) {
    launchHost();
    // Without this wait the app could take the directory before the service does. No model exists
    // yet, so no Qt events need to run meanwhile.
    ASSERT_TRUE(test::eventually([&] { return lockHeld(data / "host.lock"); }, 120s));
    auto& app = make(embedded());
    app.start();
    EXPECT_TRUE(pumpUntil([&] { return app.link->is<Link::failed>(); }));
    // The text is compared too, so a link that failed for some other reason does not pass.
    EXPECT_EQ(app.link(),
              (Link{Link::failed{"Another Fern Bright Host is already using this data directory"}}));
    EXPECT_FALSE(app.api());
}

// Works in three stages on one data directory: an engine here leaves a paused task, the app
// program runs it and is stopped, and a new engine reads what was saved. Each holder is gone
// before the next one opens the directory.
TEST_F(EndToEnd, SIGTERMStopsTheAppsEngineInOrderAndEndsWithStatusZero) {
    // A queued task waits in the data directory, so the app's engine starts it at once.
    const fs::path started = root.path / "started";
    UUID working;
    {
        // The block ends this engine before the store below opens the same files.
        EngineOptions settings;
        settings.directory = data;
        settings.embedded = true;
        settings.build = std::string(Product::version);
        EngineFront engine(settings);
        // Sends one command under a new random ID and blocks until the answer. It returns the ID
        // of what the command made, or a zero UUID if the receipt names nothing.
        auto command = [&](CommandOp op) {
            auto reply =
                io.run(engine.send(Request{Request::command{Command{UUID::random(), std::move(op)}}}));
            auto receipt = std::get<Response::receipt>(reply.value)._0;
            EXPECT_TRUE(receipt.ok) << receipt.message;
            return receipt.entity.value_or(UUID{});
        };
        // Paused before the task is created, or this engine would start it and leave the marker
        // file itself.
        command(CommandOp{CommandOp::setQueuePaused{true}});
        NewTask task;
        task.projectID = command(CommandOp{CommandOp::addProject{makeRepo().string()}});
        // The marker file shows from outside that the agent is running, and the ten-minute sleep
        // keeps it at work when the signal comes.
        task.prompt = "@run touch '" + started.string() + "'\n@sleep 600";
        task.agent = AgentKind::mock;
        task.access = AccessMode::supervised;
        working = command(CommandOp{CommandOp::createTask{task}});
    }
    {
        // The queue is released in the store and not by a command, since a running engine would
        // then start the task here instead of in the app.
        Store store(data);
        auto settings = store.settings();
        settings.queuePaused = false;
        store.save(settings);
    }

    auto app =
        launch("FernbrightMac", {"--embedded", "--data", data.string(), "--variant", "e2e", "--quiet"});
    // The signal must find the agent in the middle of its work, because only then is the shutdown
    // note written.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(started); }, 120s)) << "the task never ran";
    EXPECT_EQ(terminate(app), 0);

    EngineOptions settings;
    settings.directory = data;
    settings.build = std::string(Product::version);
    // Opened only after the app has ended, so what it reports comes from the data directory and
    // not from the app's memory.
    EngineFront engine(settings);
    SyncCursor cursor;
    // The cursor names the task so that the reply carries its timeline, which is checked below.
    cursor.task = working;
    auto reply = std::get<Response::sync>(io.run(engine.send(Request{Request::sync{cursor}})).value)._0;
    ASSERT_EQ(reply.tasks.size(), 1u);
    EXPECT_EQ(reply.tasks.front().note, shutdownNote);
    ASSERT_TRUE(reply.timeline);
    // The note has to be in two places: on the task itself and as an item in its timeline.
    EXPECT_TRUE(std::any_of(reply.timeline->items.begin(), reply.timeline->items.end(),
                            [](const TimelineItem& item) { return item.text == shutdownNote; }));
}

TEST_F(EndToEnd, SettingsChangedInEachPaneReachTheEngineInsideTheAppAndOutliveIt) {
    auto& app = make(embedded());
    // No poll loop: only the commands' own polls, so that no request is under way when the engine stops.
    app.spawn([](AppModel& app) -> asio::awaitable<void> {
        // connect and a single poll stand in for start(), which the other tests use.
        co_await app.connect();
        co_await app.poll();
    }(app));
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); }));
    app.setMode(ViewMode::pro);
    app.addRepositories({makeRepo()});
    ASSERT_TRUE(pumpUntil([&] { return !app.projects->empty(); })) << app.banner().value_or("");
    {
        // The window refers to the model, so this block destroys it before the model is shut down
        // and reset.
        RecordingDesktop desktop;
        SettingsWindow window(app, localizer, desktop);
        window.show();
        auto& general = window.pane(SettingsTab::general);
        auto steppers = childrenOf<Stepper>(general);
        // Guards the index below, and fails if the general pane gains or loses a stepper.
        ASSERT_EQ(steppers.size(), 4u);
        // Clicks the first button of the first stepper once, which must bring the limit to 1.
        childrenOf<KitButton>(*steppers[0]).front()->click();
        EXPECT_TRUE(pumpUntil([&] { return app.settings().maxActive == 1; }));

        window.select(SettingsTab::projects);
        // Lets the newly selected pane be shown before its controls are looked up.
        QCoreApplication::processEvents();
        // Typed with a space on both sides and expected back without them, so this also covers the
        // trimming.
        typeInto(*settingsControl<SettingsField>(window.pane(SettingsTab::projects), "Check command"),
                 " true ", true);
        EXPECT_TRUE(pumpUntil([&] { return app.projects->front().testCommand == "true"; }));
        // The section asked for its repository's facts; the engine is not stopped with the question open.
        EXPECT_TRUE(pumpUntil([&] { return app.repos->contains(app.projects->front().id); }));

        window.select(SettingsTab::agents);
        QCoreApplication::processEvents();
        typeInto(*settingsControl<SettingsField>(window.pane(SettingsTab::agents), "Model"), "gpt-6-codex",
                 true);
        EXPECT_TRUE(
            pumpUntil([&] { return app.settings().config(AgentKind::codex).model == "gpt-6-codex"; }));

        window.select(SettingsTab::host);
        QCoreApplication::processEvents();
        auto* prefix = settingsControl<SettingsField>(window.pane(SettingsTab::host), "Branch prefix");
        // The last argument is false here, unlike for the fields above: the text is still unsent
        // when the window closes.
        typeInto(*prefix, "team/", false);
        window.close();
        EXPECT_TRUE(pumpUntil([&] { return app.settings().branchPrefix == "team/"; }))
            << "sent as the window closed";
    }
    // A failure ends the test here, because a second engine cannot open the directory while the
    // first still holds it.
    ASSERT_TRUE(shutDown(app));
    // Ends the first model, so the reference app must not be used after this line.
    model.reset();

    auto& again = make(embedded());
    again.start();
    ASSERT_TRUE(pumpUntil([&] { return again.link->is<Link::ready>() && !again.projects->empty(); }))
        << (again.link->is<Link::failed>() ? std::get<Link::failed>(again.link->value).text : "not ready");
    // The values come from a new model and a new engine on the same directory, so they must have
    // been saved to it.
    EXPECT_EQ(again.settings().maxActive, 1);
    EXPECT_EQ(again.settings().config(AgentKind::codex).model, "gpt-6-codex");
    EXPECT_EQ(again.settings().branchPrefix, "team/");
    EXPECT_EQ(again.projects->front().testCommand, "true");
}

/// Appends what the child has printed so far, without waiting.
void drainOutput(ChildProcess& child, std::string& printed) {
    for (;;) {
        pollfd ready{child.output.get(), POLLIN, 0};
        // With a timeout of zero, poll returns at once: 0 when nothing is waiting, below zero on
        // an error. Both end the reading for now.
        if (::poll(&ready, 1, 0) <= 0) return;
        char buffer[4096];
        ssize_t got = ::read(child.output.get(), buffer, sizeof buffer);
        // Zero means that the child has closed its end, and a negative value is an error.
        if (got <= 0) return;
        printed.append(buffer, std::size_t(got));
    }
}

TEST_F(EndToEnd, APhonePairsWithTheDigitsTypedIntoTheSheetAndIsRemovedAfterAQuestion) {
    // Replaced before the model starts, since make() looks this function up only when an engine is
    // needed. Phones are then offered the loopback address, which the phone program on the same
    // machine can reach.
    makeEngine = [](const fs::path& directory) -> std::shared_ptr<LocalEngine> {
        return loopbackEngine(directory);
    };
    auto& app = make(embedded());
    app.start();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); }));
    RecordingDesktop desktop;
    SettingsWindow window(app, localizer, desktop);
    window.select(SettingsTab::phone);
    window.show();
    auto& pane = dynamic_cast<PhoneSettingsPane&>(window.pane(SettingsTab::phone));
    // Searches again on each call, because the pane may have rebuilt its buttons since.
    // isVisibleTo asks only about hiding inside the pane, so the window itself need not be
    // showing.
    auto pairButton = [&]() -> QAbstractButton* {
        for (auto* button : childrenOf<KitButton>(pane))
            if (button->isVisibleTo(&pane) && button->text() == "Pair a Phone…") return button;
        return nullptr;
    };

    app.setRemoteAccess(true);
    ASSERT_TRUE(pumpUntil([&] { return pairButton() && pairButton()->isEnabled(); }))
        << (app.remote() ? app.remote()->problem : "no status");
    pairButton()->click();
    // The sheet and the pairing in the remote status arrive separately, and the link used below
    // comes from the latter.
    ASSERT_TRUE(pumpUntil([&] { return pane.sheet() && app.remote() && app.remote()->pairing; }))
        << app.banner().value_or("");
    auto* sheet = pane.sheet();
    EXPECT_EQ(sheet->tile().tile().kind, PairingTile::Kind::code);

    SpawnRequest request;
    request.executable = program("fb-phone");
    // The link is taken from the model, not read from the code on screen. The phone keeps its
    // files in a folder of its own under the temporary root.
    request.arguments = {"--dir", (root.path / "phone").string(), "pair", app.remote()->pairing->link};
    // Errors go into the same stream, so the failure messages below show them too.
    request.errors = SpawnRequest::Errors::withOutput;
    ChildProcess phone(std::move(request));
    std::string printed;
    // Gives the text between "Code: " (six characters) and the end of its line. With "Code:
    // 123456" and a line break at the very start, at is 0 and end is 12, so six characters are
    // taken from position 6. A line that has not ended yet gives an empty string, so half a code
    // is not typed.
    auto code = [&] {
        auto at = printed.find("Code: ");
        auto end = printed.find('\n', at);
        return at == std::string::npos || end == std::string::npos ? std::string()
                                                                   : printed.substr(at + 6, end - at - 6);
    };
    // Reading and Qt's events take turns on this thread, as the phone needs the app's answers
    // before it can print its code.
    ASSERT_TRUE(pumpUntil([&] {
        drainOutput(phone, printed);
        return !code().empty();
    })) << printed;
    ASSERT_TRUE(pumpUntil([&] { return sheet->field().isVisible(); }))
        << "the pane's reload shows the request";
    EXPECT_EQ(sheet->tile().tile().kind, PairingTile::Kind::phone);
    // The digits pass from the phone's output into the sheet as key presses, as a person would
    // copy them.
    QTest::keyClicks(&sheet->field(), QString::fromStdString(code()));
    QTest::keyClick(&sheet->field(), Qt::Key_Return);
    // The output is read on every look, so the phone cannot get stuck on a full pipe while the
    // test waits for its end.
    ASSERT_TRUE(pumpUntil([&] {
        drainOutput(phone, printed);
        return !phone.isRunning() && !pane.sheet();
    })) << printed;
    // Once more after the end: the phone may have printed its last lines between the last read and
    // the check that it had stopped.
    drainOutput(phone, printed);
    EXPECT_EQ(phone.wait(), 0) << printed;
    EXPECT_NE(printed.find("Paired with"), std::string::npos) << printed;

    ASSERT_TRUE(pumpUntil([&] { return app.remote() && app.remote()->devices.size() == 1; }));
    // Kept as a copy, so that it can be compared with the labels while the device list is
    // reloaded.
    const auto name = QString::fromStdString(app.remote()->devices.front().name);
    auto removeButton = [&]() -> QAbstractButton* {
        for (auto* button : childrenOf<KitButton>(pane))
            if (button->isVisibleTo(&pane) && button->text() == "Remove…") return button;
        return nullptr;
    };
    // The label with the device's name shows that the pane has the new list, and only then does
    // the button beside it count.
    ASSERT_TRUE(pumpUntil([&] {
        for (auto* label : childrenOf<QLabel>(pane))
            if (label->isVisibleTo(&pane) && label->text() == name) return removeButton() != nullptr;
        return false;
    })) << "the device is listed";
    removeButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return pane.question() != nullptr; }));
    EXPECT_EQ(app.remote()->devices.size(), 1u) << "nothing is removed before the answer";
    // The button in the question is labelled without the dots, which tells it from the one in the
    // pane that opened the question.
    for (auto* button : pane.question()->buttons())
        if (button->text() == "Remove") button->click();
    // The mirrored list must become empty, which shows that the engine has dropped the device and
    // not just the pane its row.
    EXPECT_TRUE(pumpUntil([&] { return app.remote() && app.remote()->devices.empty(); }));
    window.hide();
    EXPECT_TRUE(shutDown(app));
}

} // namespace
} // namespace fb::testing_app
