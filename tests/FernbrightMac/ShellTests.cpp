// The shell's own parts: the main executor, the delegate's launch and quit, the menus, the folder drop,
// the hand-over between two copies of the app and the desktop's programs.

#include "../FernbrightMacCore/AppModelFixture.hpp"

#include "FBCore/HostError.hpp"
#include "FBEngine/Engine.hpp"
#include "FernbrightMac/Shell/AppChannelsReal.hpp"
#include "FernbrightMac/Shell/AppDelegate.hpp"
#include "FernbrightMac/Shell/AppMenus.hpp"
#include "FernbrightMac/Shell/DesktopFolderChooser.hpp"
#include "FernbrightMac/Shell/FolderDrop.hpp"
#include "FernbrightMac/Shell/MainExecutor.hpp"
#include "FernbrightMac/Shell/SingleInstance.hpp"
#include "FernbrightMac/Views/DesktopServices.hpp"
#include "tests/Eventually.hpp"
#include "tests/TempFolder.hpp"

#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fb::testing_app {
namespace {

/// Runs Qt's events until `done` holds or five seconds pass.
template <class F> bool pumpUntilOrFiveSeconds(F done) {
    // Qt's queue is worked between the checks, so a condition that depends on posted events can
    // come true while the main thread waits. The 20 milliseconds bound one round of events, after
    // which `done` is asked again.
    return test::eventually(done, std::chrono::seconds(5),
                            [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

TEST(MainExecutor, CoroutinesResumeOnTheMainThreadAfterWorkElsewhereAndUnrunWorkIsDropped) {
    asio::io_context background;
    // Without the guard, run() would return as soon as it found nothing to do, perhaps before the
    // coroutine below has started its timer there.
    auto work = asio::make_work_guard(background);
    std::thread thread([&] { background.run(); });
    std::vector<std::string> steps;
    bool ended = false;
    {
        MainContext context;
        asio::co_spawn(
            context.get_executor(),
            [&]() -> asio::awaitable<void> {
                steps.push_back(QThread::currentThread() == qApp->thread() ? "main" : "other");
                // The timer belongs to the other thread's context, but the coroutine was spawned
                // on the main context's executor. The wait therefore ends on `thread` and the next
                // step is recorded back on the main thread.
                asio::steady_timer timer(background, std::chrono::milliseconds(5));
                co_await timer.async_wait(asio::use_awaitable);
                steps.push_back(QThread::currentThread() == qApp->thread() ? "main" : "other");
                // This hop makes a round trip too: the post passes through the background context,
                // then the coroutine continues on its own executor.
                co_await asio::post(background.get_executor(), asio::use_awaitable);
                steps.push_back(QThread::currentThread() == qApp->thread() ? "main" : "other");
            },
            [&](std::exception_ptr) { ended = true; });
        EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return ended; }));

        // Posted from another thread, run in order; what is still queued at the end never runs.
        std::vector<int> order;
        std::thread poster([&] {
            for (int i = 0; i < 3; ++i)
                asio::post(context.get_executor(), [&order, i] { order.push_back(i); });
        });
        // Joining first means all three handlers are queued before the queue is worked, so `order`
        // shows that they run in the order of posting.
        poster.join();
        EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return order.size() == 3; }));
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
        // If this handler ran, it would turn `ended` back to false. No events are processed before
        // the context goes out of scope, so it is still queued when its context is destroyed.
        asio::post(context.get_executor(), [&] { ended = false; });
    }
    // Any event left behind by the context would be delivered here, before `ended` is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended) << "dropped with the context";
    EXPECT_EQ(steps, (std::vector<std::string>{"main", "main", "main"}));
    // Releasing the guard lets run() return once its work is done. Without it, join() would wait
    // forever.
    work.reset();
    thread.join();
}

// `held` is a parameter by value, so it lives in the coroutine's frame, and a weak pointer to it
// tells when that frame is destroyed. The timer lives in the frame as well and refers to `io`, so
// the frame has to go before `io` does.
asio::awaitable<void> sleepOn(asio::io_context& io, std::shared_ptr<int> held) {
    asio::steady_timer timer(io, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    ++*held;
}

// The test follows one coroutine from spawn to destruction without letting it finish: its count is
// never raised, and the weak pointer alone shows what became of it.
TEST(MainExecutor, DiscardingFreesQueuedWorkWhileItsTimersContextLivesAndDropsLaterWork) {
    asio::io_context background;
    MainContext context;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> sleeper = held;
    asio::co_spawn(context.get_executor(), sleepOn(background, std::move(held)), asio::detached);
    // This round starts the coroutine and brings it to its timer. Without it, the background
    // context would have no work and its run() would return at once.
    QCoreApplication::processEvents();
    // The timer fires and the coroutine's wake-up waits in the main thread's queue.
    background.run();
    // The timer has fired, but the main queue has not been worked since, so the suspended frame
    // still holds the integer.
    ASSERT_FALSE(sleeper.expired());
    // Discarding destroys the queued wake-up and the coroutine with it, without waiting for the
    // context's own destructor.
    context.discard();
    EXPECT_TRUE(sleeper.expired()) << "freed at once, its timer before `background`";

    // `later` is moved into the handler, which becomes its sole owner. The weak pointer has
    // expired right after the post, before any event is processed, so the handler was destroyed
    // and not queued.
    auto later = std::make_shared<int>(0);
    std::weak_ptr<int> watch = later;
    asio::post(context.get_executor(), [later = std::move(later)] { ++*later; });
    EXPECT_TRUE(watch.expired());
    QCoreApplication::processEvents();
}

// The order matters here: the request is under way, the app's context is discarded, and only then
// may the engine's thread go on. That leaves the abandoned coroutine as the engine's last owner in
// this test.
TEST(MainExecutor, AnEngineHeldOnlyByARequestTheAppAbandonedGoesOnTheMainThreadNotItsOwn) {
    test::TempFolder data;
    MainContext context;
    auto engine = std::make_shared<EngineFront>(EmbeddedEngine::options(data.path));
    std::weak_ptr<EngineFront> watch = engine;
    // The engine's thread is busy until the app has gone.
    std::promise<void> appGone;
    // The wait occupies the engine's executor, so the request sent below cannot be answered before
    // `appGone` is set.
    asio::post(engine->executor(), [busy = appGone.get_future()]() mutable { busy.wait(); });
    bool asked = false;
    // The coroutine gets its state as parameters, which its frame keeps. Captures would belong to
    // the lambda object, a temporary that is gone once this statement ends. Moving `engine` in
    // leaves the test with nothing but the weak pointer.
    asio::co_spawn(
        context.get_executor(),
        [](std::shared_ptr<EngineFront> engine, bool& asked) -> asio::awaitable<void> {
            asked = true;
            Request request{Request::sync{SyncCursor{}}};
            co_await engine->send(std::move(request));
        }(std::move(engine), asked),
        asio::detached);
    // `asked` is set just before the send, so once it is true the coroutine has started and owns
    // the engine.
    ASSERT_TRUE(pumpUntilOrFiveSeconds([&] { return asked; }));
    // The request is the engine's last owner when the app quits; its answer comes after.
    context.discard();
    appGone.set_value();
    // The answer arrives for a context that has already been discarded. Work dropped that late is
    // freed from this call, on the main thread, until the engine's weak pointer has expired.
    context.freeDroppedUntil([&] { return watch.expired(); });
    EXPECT_TRUE(watch.expired());
}

// Both cases have a running task and quit in the same way. They differ in where the engine lives:
// embedded expects one shutdown, while the default options, which use the service, expect none.
TEST(QuitFlow, TheEngineInsideTheAppIsShutDownBeforeTheEndAndTheServiceIsNot) {
    struct Case {
        bool embedded;
        int shutdowns;
    };
    for (const auto& c : {Case{true, 1}, Case{false, 0}}) {
        AppHarness h;
        h.host->answer = [](const Request&) {
            return syncResponse(reply({task(1, TaskState::running)}, true));
        };
        auto& model = h.make(c.embedded ? AppHarness::embedded() : LaunchOptions{});
        h.await(model.connect());
        h.await(model.poll());
        int ends = 0;
        // The last argument is what the delegate calls to end the app. Here it counts, so the test
        // outlives the quit and can see a second end.
        AppDelegate delegate(model, h.localizer, nullptr, [&] { ++ends; });
        delegate.quit(false);
        h.settle();
        EXPECT_EQ(ends, 1) << "a signal asks nothing";
        EXPECT_EQ(h.host->shutdowns, c.shutdowns);
        // Task 1 is still running at this point, so an empty command list shows that quitting did
        // not ask for it to be stopped.
        EXPECT_TRUE(h.host->commands().empty()) << "and stops nothing in the service";
        delegate.quit(false);
        h.settle();
        EXPECT_EQ(ends, 1) << "quitting happens once";
    }
}

// The window is opened in the first case alone, where no snapshot is asked for and no window is
// shown. A visible window or a snapshot run each leaves `opened` at 0.
TEST(AppDelegate, LaunchingStartsTheModelAndOpensTheMainWindowWhenNoneIsShown) {
    struct Case {
        bool snapshot;
        bool shown;
        int opened;
    };
    for (const auto& c : {Case{false, false, 1}, Case{false, true, 0}, Case{true, false, 0}}) {
        AppHarness h;
        auto& model = h.make(AppHarness::embedded([&](LaunchOptions& o) {
            if (c.snapshot) o.snapshot = "/shots";
        }));
        int opened = 0;
        model.openMain = [&] { ++opened; };
        QWidget window;
        if (c.shown) window.show();
        AppDelegate delegate(model, h.localizer, &window, [] {});
        delegate.didFinishLaunching();
        EXPECT_TRUE(model.looping());
        // The harness's sleeper is still closed, so the delegate's pause cannot end and settling
        // must leave the count at 0. Opening the sleeper lets the pause pass without real time
        // going by.
        h.settle();
        EXPECT_EQ(opened, 0) << "not before half a second";
        h.sleeper.open();
        h.settle();
        EXPECT_EQ(opened, c.opened) << c.snapshot << c.shown;
        if (!c.snapshot) {
            // The pause is searched for and not compared with the whole list, since the running
            // model may record pauses of its own.
            EXPECT_NE(std::find(h.pauses.begin(), h.pauses.end(), std::chrono::milliseconds(500)),
                      h.pauses.end());
        }
    }
}

// The model is never told to connect, so the quit can end in one way, by its time limit. The limit
// is a pause of the harness, so the test does not take ten seconds.
TEST(QuitFlow, AnEngineThatNeverComesUpIsWaitedForTenSecondsAtMost) {
    AppHarness h;
    auto& model = h.make(AppHarness::embedded());
    int ends = 0;
    AppDelegate delegate(model, h.localizer, nullptr, [&] { ++ends; });
    delegate.quit(false);
    h.settle();
    // The exact list shows that one pause was asked for and that it is the limit itself, not a
    // series of shorter checks.
    EXPECT_EQ(h.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(10)}));
    EXPECT_EQ(ends, 0);
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(ends, 1);
}

TEST(FolderDrop, OnlyLocalFoldersAreHandedOnAndADropWithoutOneIsRefused) {
    QTemporaryDir place;
    // The space in the first name checks that a path comes back unchanged from its file URL.
    const QString a = place.filePath("repo a"), b = place.filePath("b"), file = place.filePath("notes.txt");
    QDir().mkpath(a);
    QDir().mkpath(b);
    std::ofstream(file.toStdString()) << "x";
    QWidget window;
    std::vector<std::vector<std::filesystem::path>> dropped;
    FolderDrop drop(window, [&](auto paths) { dropped.push_back(paths); });
    // A drop goes through two events, and both have to be accepted for `send` to return true.
    // sendEvent delivers at once, so the mime data on the stack outlives both.
    auto send = [&](QList<QUrl> urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QDropEvent event(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
        return enter.isAccepted() && event.isAccepted();
    };
    // One usable folder is enough for the drop to be accepted. The web address and the file are
    // left out, and the two folders keep their order.
    EXPECT_TRUE(send({QUrl::fromLocalFile(a), QUrl("https://example.com/x"), QUrl::fromLocalFile(file),
                      QUrl::fromLocalFile(b)}));
    EXPECT_FALSE(send({QUrl("https://example.com/x")}));
    // Neither entry is a folder: the first is a plain file, the second does not exist.
    EXPECT_FALSE(send({QUrl::fromLocalFile(file), QUrl::fromLocalFile(place.filePath("gone"))}));
    // There is one list for three drops, so the refused ones never reached the callback, not even
    // with an empty list.
    EXPECT_EQ(dropped, (std::vector<std::vector<std::filesystem::path>>{{a.toStdString(), b.toStdString()}}));
}

TEST(DesktopFolderChooser, TheDialogIsTitledWithTheProductAndShowsItsMessageInside) {
    DesktopFolderChooser chooser;
    std::vector<std::optional<std::filesystem::path>> answers;
    chooser.chooseFolder("Add Repository", "Choose a <b>Git</b> repository.",
                         [&](auto folder) { answers.push_back(folder); });
    // The pointer turns null when the dialog is destroyed, which is how the end of the test sees
    // that the chooser does not keep it.
    QPointer<QFileDialog> dialog;
    for (auto* window : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QFileDialog*>(window); found && found->isVisible()) dialog = found;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Fern Bright");
    bool shown = false;
    // The message contains markup on purpose. The label must hold it as plain text, or the tags
    // would be interpreted and not shown as written.
    for (auto* label : dialog->findChildren<QLabel*>())
        shown = shown ||
                (label->text() == "Choose a <b>Git</b> repository." && label->textFormat() == Qt::PlainText);
    EXPECT_TRUE(shown);
    // Cancelling answers with no folder, before any further event is processed, and the callback
    // is called once.
    dialog->reject();
    EXPECT_EQ(answers, (std::vector<std::optional<std::filesystem::path>>{std::nullopt}));
    // Outside an event loop, processing events does not carry out a deferred delete, so it is sent
    // explicitly in each round.
    EXPECT_TRUE(pumpUntilOrFiveSeconds([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }));
}

// The opposite of the time limit's test: the connection comes up while the quit is waiting, and
// the quit goes on from there with the sleeper still closed.
TEST(QuitFlow, ASignalWhileTheEngineStartsStopsItOnceItIsUp) {
    AppHarness h;
    h.host->answer = [](const Request&) { return syncResponse(reply({}, true)); };
    auto& model = h.make(AppHarness::embedded());
    int ends = 0;
    AppDelegate delegate(model, h.localizer, nullptr, [&] { ++ends; });
    delegate.quit(false);
    // The second request comes while the first is still waiting. The single end and single
    // shutdown below show that the two did not each run to the end.
    delegate.quit(false);
    h.settle();
    EXPECT_EQ(ends, 0) << "still connecting";
    h.await(model.connect());
    QCoreApplication::processEvents();
    h.settle();
    EXPECT_EQ(ends, 1) << "as soon as the engine is up";
    EXPECT_EQ(h.host->shutdowns, 1);
    // The limit's pause is released only now, after the app has ended, so a late timeout would
    // show up as a second end.
    h.sleeper.open();
    h.settle();
    EXPECT_EQ(ends, 1) << "the time limit passing later changes nothing";
}

TEST(AppMenus, ItemsFollowTheSelectionAndTheMirroredState) {
    AppHarness h;
    SyncReply state = reply({task(1, TaskState::reviewReady), task(2, TaskState::running)}, true);
    answerWith(h, state);
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    h.await(model.poll());
    QMenuBar bar;
    AppMenus menus(bar, model, {});
    // The menu is refreshed through aboutToShow before its titles are read, as it would be on
    // opening. Separators are skipped, so front() and back() are real items.
    auto titles = [&] {
        emit menus.task.aboutToShow();
        std::vector<std::string> found;
        for (auto* action : menus.task.actions())
            if (!action->isSeparator()) found.push_back(action->text().toStdString());
        return found;
    };
    // This reads the menu as it stands and does not refresh it, so titles() has to be called first
    // after a change. A title that is not in the menu counts as not enabled.
    auto enabled = [&](const char* title) {
        for (auto* action : menus.task.actions())
            if (action->text() == title) return action->isEnabled();
        return false;
    };

    model.select(std::nullopt);
    EXPECT_EQ(titles().front(), "Jump to Task…");
    model.select(id(2));
    EXPECT_EQ(titles().front(), "Jump to Task…") << "no task items of its own yet, and not ready for review";
    model.select(id(1));
    EXPECT_EQ(titles().front(), "Accept Result");
    EXPECT_TRUE(enabled("Stop All Tasks"));
    EXPECT_FALSE(menus.file.actions()[1]->isEnabled()) << "New Mine Group… without a project";

    // The queue item sends the negation of the mirrored setting and reads as the engine answers.
    for (auto* action : menus.task.actions())
        if (action->text() == "Pause Queue") action->trigger();
    h.settle();
    // The mirrored setting is still false, so the click sends true.
    EXPECT_EQ(h.host->commands().back(), (CommandOp{CommandOp::setQueuePaused{true}}));
    auto before = titles();
    EXPECT_EQ(before.back(), "Stop All Tasks");
    EXPECT_TRUE(std::count(before.begin(), before.end(), "Pause Queue")) << "the click alone changes nothing";
    // The engine's answer now has the queue paused and no running task, under a higher version.
    // The next poll brings it into the model, and rendering brings it into the menus.
    state.settings.queuePaused = true;
    state.tasks = {task(1, TaskState::reviewReady)};
    state.version = 2;
    h.await(model.poll());
    menus.render();
    auto now = titles();
    EXPECT_TRUE(std::count(now.begin(), now.end(), "Resume Queue"));
    // Task 2 was the running one and is gone from the state, which leaves nothing to stop.
    EXPECT_FALSE(enabled("Stop All Tasks"));
}

// The same item is looked at twice: once while the service answers, then after it has fallen
// silent. Task 3 is there so that the selection would have somewhere to go if accepting moved it
// on.
TEST(AppMenus, AcceptResultWaitsForTheServiceAndMovesNothingUnsent) {
    AppHarness h;
    h.listening = true;
    h.services.current = ServiceStatus::notFound;
    SyncReply state = reply({task(1, TaskState::reviewReady), task(3, TaskState::attention, 3)}, true);
    answerWith(h, state);
    auto& model = h.make();
    h.await(model.connect());
    h.await(model.poll());
    QMenuBar bar;
    AppMenus menus(bar, model, {});
    // The action is looked up again on each call, because opening the menu may replace its items
    // and a pointer kept from before could be stale.
    auto accept = [&]() -> QAction* {
        emit menus.task.aboutToShow();
        for (auto* action : menus.task.actions())
            if (action->text() == "Accept Result") return action;
        return nullptr;
    };
    model.select(id(1));
    h.settle();
    ASSERT_TRUE(accept());
    EXPECT_TRUE(accept()->isEnabled());

    // Without an answer from the host, three polls in a row bring the model to the point where it
    // counts as cut off.
    h.host->answer = nullptr;
    for (int i = 0; i < 3; ++i)
        h.await(model.poll());
    ASSERT_TRUE(model.cutOff());
    menus.render();
    ASSERT_TRUE(accept()) << "it stays in its place";
    EXPECT_FALSE(accept()->isEnabled());
    EXPECT_EQ(accept()->toolTip().toStdString(),
              "Not available while the background service is not answering.");
    // The trigger bypasses the menu's own display, and even so no command may be sent and the
    // selection must stay on task 1.
    accept()->trigger();
    h.settle();
    EXPECT_EQ(model.selection(), id(1)) << "nothing was sent, so nothing moves on";
    EXPECT_TRUE(h.host->commands().empty());
}

TEST(LaunchFolders, TheArgumentsThatAreNeitherOptionsNorValuesAreTakenAsPaths) {
    const auto here = std::filesystem::current_path();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::filesystem::path> items;
    };
    // In the third case `--data` takes `/d` and `--variant` takes `beta`, so `/repo` is left as
    // the one path. In the fourth, `--language` takes `/x`, but an unknown option takes no value,
    // so `/y` stays. Relative paths are completed with the current folder, and an option at the
    // end may lack its value.
    const Case cases[] = {
        {{}, {}},
        {{"/repo", "rel"}, {"/repo", here / "rel"}},
        {{"--data", "/d", "--variant", "beta", "/repo", "--quiet"}, {"/repo"}},
        {{"--language", "/x", "--unknown", "/y"}, {"/y"}},
        {{"/repo", "--data"}, {"/repo"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchOptions::items(c.arguments), c.items);
}

/// A later copy's claim, made beside the first copy's event loop as another process would make it.
bool laterClaim(const LocalService& service, const std::vector<std::filesystem::path>& folders) {
    SingleInstance later(service);
    // The claim waits for the first copy, whose side runs on this thread's events. Called
    // directly, it would block the loop that has to answer it, so it runs on a thread of its own
    // while this one keeps pumping.
    auto claiming = std::async(std::launch::async, [&] { return later.claim(folders, nullptr); });
    pumpUntilOrFiveSeconds(
        [&] { return claiming.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // The result is false when the folders were handed over. An exception thrown by the claim is
    // thrown again here, on the test's thread.
    return claiming.get();
}

TEST(SingleInstance, ALaterCopyHandsItsFoldersToTheFirst) {
    QTemporaryDir runtime;
    ::chmod(runtime.path().toUtf8().constData(), 0700);
    // The socket is placed below this folder, so the variable has to be set before the first
    // claim. It also keeps the test apart from a copy that is really running.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A space, a line break and a letter outside ASCII: the encoding cannot simply separate paths
    // by lines.
    const std::vector<std::filesystem::path> folders = {"/a b/c", "/line\nbreak", "/ü"};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(folders)), folders);

    LocalService service("shelltest");
    std::vector<std::vector<std::filesystem::path>> received;
    SingleInstance first(service);
    // The first claim returns true, and its callback goes on receiving folders for as long as
    // `first` lives.
    ASSERT_TRUE(first.claim({}, [&](auto handed) { received.push_back(handed); }));
    EXPECT_FALSE(laterClaim(service, folders));
    // A later copy started without folders still reports to the first one, which receives an empty
    // list.
    EXPECT_FALSE(laterClaim(service, {}));
    // Nothing is pumped between the last claim and this check, so a folder list that arrived after
    // its sender had finished would be missed here.
    EXPECT_EQ(received.size(), 2u) << "each taken before its sender ends";
    EXPECT_EQ(received, (std::vector<std::vector<std::filesystem::path>>{folders, {}}));
    EXPECT_TRUE(
        std::filesystem::exists(runtime.path().toStdString() + "/fernbright/" + service.clientID + ".sock"));
    qunsetenv("XDG_RUNTIME_DIR");
}

/// The descriptors this process holds open.
std::size_t openDescriptors() {
    std::size_t count = 0;
    // The iterator holds a descriptor of its own while it counts. It is included in each result,
    // so comparisons between two calls are not affected.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(SingleInstance, IdleConnectionsAreCappedAndClosedOnceTheHandOverTimeIsOver) {
    QTemporaryDir runtime;
    ::chmod(runtime.path().toUtf8().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    LocalService service("shellidle");
    std::vector<std::vector<std::filesystem::path>> received;
    // At most 4 connections at a time, each given 300 milliseconds to hand over its folders.
    SingleInstance first(service, SingleInstance::Limits{4, std::chrono::milliseconds(300)});
    ASSERT_TRUE(first.claim({}, [&](auto handed) { received.push_back(handed); }));
    // Counted after the claim, so the listening socket is part of the baseline.
    const std::size_t before = openDescriptors();

    // Peers that connect and send nothing, as many as the listener's backlog takes.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime.path().toStdString() + "/fernbright/" + service.clientID + ".sock";
    // The address was zeroed and one byte is left out of the copy, so the path always ends in a
    // null byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::vector<int> idle;
    for (int i = 0; i < 24; ++i) {
        // Nonblocking, so that a connect to a full backlog fails at once. In blocking mode it
        // would wait for the app to accept, which cannot happen while this loop holds the main
        // thread.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            idle.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    // Twelve is well above the cap of 4, so at least eight connections have to be turned away.
    ASSERT_GE(idle.size(), 12u);
    auto closedByTheApp = [&] {
        // A poll without waiting reports a descriptor as ready once the other end has closed it.
        // The peers are sent nothing else, so the ready ones are the closed ones.
        return static_cast<std::size_t>(std::count_if(idle.begin(), idle.end(), [](int fd) {
            pollfd ended{fd, POLLIN, 0};
            return ::poll(&ended, 1, 0) == 1;
        }));
    };
    // With all 24 connected, this waits until 20 are closed, leaving the 4 that the cap allows.
    EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return closedByTheApp() >= idle.size() - 4; }))
        << "the connections past the cap are closed at once";
    // Beyond the baseline there are the test's own ends and at most 4 accepted ones, so the
    // refused connections have not kept descriptors in the app.
    EXPECT_LE(openDescriptors(), before + idle.size() + 4);
    EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return closedByTheApp() == idle.size(); }))
        << "the ones within it once the hand-over time is over";
    for (int fd : idle)
        ::close(fd);
    EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return openDescriptors() <= before; }));

    // The places are free again, so a real hand-over succeeds. Its list is the only one received:
    // the idle peers did not count as empty hand-overs.
    EXPECT_FALSE(laterClaim(service, {"/after"}));
    EXPECT_EQ(received, (std::vector<std::vector<std::filesystem::path>>{{"/after"}}));
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, AHandOverTheFirstCopyHadNoRoomForFailsInTheLaterCopy) {
    QTemporaryDir runtime;
    ::chmod(runtime.path().toUtf8().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    LocalService service("shellflood");
    std::vector<std::vector<std::filesystem::path>> received;
    // With 30 seconds to hand over, the silent peer keeps the one place throughout, since the
    // waits in this test last five at most.
    SingleInstance first(service, SingleInstance::Limits{1, std::chrono::seconds(30)});
    ASSERT_TRUE(first.claim({}, [&](auto handed) { received.push_back(handed); }));

    // A peer that holds the one place the first copy has, sending nothing.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime.path().toStdString() + "/fernbright/" + service.clientID + ".sock";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The holder's own end is already counted here, so the next rise is the first copy's end of
    // the connection.
    const std::size_t before = openDescriptors();
    ASSERT_TRUE(pumpUntilOrFiveSeconds([&] { return openDescriptors() > before; })) << "accepted";

    try {
        // The claim's exception comes through the future into this call. Returning normally would
        // mean the later copy quits although its folders went nowhere.
        laterClaim(service, {"/dropped"});
        ADD_FAILURE() << "the later copy ended as if its folders were taken";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(), "Fern Bright is already open but does not answer.");
    }
    EXPECT_TRUE(received.empty());

    ::close(holder);
    // Say `before` was 10: accepting made it 11 and closing the holder brings it back to 10, so
    // falling below 10 means the first copy has closed its end too.
    ASSERT_TRUE(pumpUntilOrFiveSeconds([&] { return openDescriptors() < before; })) << "its place freed";
    EXPECT_FALSE(laterClaim(service, {"/after"}));
    EXPECT_EQ(received, (std::vector<std::vector<std::filesystem::path>>{{"/after"}}));
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(DesktopServices, OnlyExistingLocalFoldersReachAProgramEachFromAnArgumentVector) {
    QTemporaryDir root;
    const std::filesystem::path base = root.path().toStdString();
    // A shell would split this name at its spaces and run the command inside it. As one argument
    // it is just an odd folder name.
    const auto odd = base / "a b $(touch pwned)";
    std::filesystem::create_directories(odd);
    std::ofstream(base / "file") << "x";
    struct Started {
        QString program;
        QStringList arguments;
        QString folder;
        bool operator==(const Started&) const = default;
    };
    std::vector<Started> started;
    // The starter is replaced by one that records what would be started and reports success, so no
    // program is launched.
    DesktopServices programs(
        [&](const QString& program, const QStringList& arguments, const QString& folder) {
            started.push_back({program, arguments, folder});
            return true;
        });
    std::vector<std::string> told;
    programs.failed = [&](const std::string& sentence) { told.push_back(sentence); };
    const auto folder = QString::fromStdString(odd.string());
    programs.showFolder(odd.string());
    programs.openTerminal(odd.string());
    programs.openWith(odd.string(), "/opt/editor/bin/editor");
    qputenv("TERMINAL", "my-term --flag");
    programs.openTerminal(odd.string());
    qunsetenv("TERMINAL");
    // The file manager and the editor get the folder as one argument. The terminal gets no
    // arguments and finds the folder as its working directory.
    EXPECT_EQ(started, (std::vector<Started>{{"xdg-open", {folder}, folder},
                                             {"x-terminal-emulator", {}, folder},
                                             {"/opt/editor/bin/editor", {folder}, folder},
                                             {"my-term --flag", {}, folder}}))
        << "$TERMINAL names one program, never split into words";

    started.clear();
    // A file, a path that does not exist and a relative path are refused by all three methods.
    for (const auto& refused : {(base / "file").string(), (base / "missing").string(), std::string("bin")}) {
        programs.showFolder(refused);
        programs.openTerminal(refused);
        programs.openWith(refused, "/opt/editor/bin/editor");
    }
    programs.openWith(odd.string(), "editor");
    EXPECT_TRUE(started.empty()) << "only an existing absolute folder, and an editor by its absolute path";
    EXPECT_TRUE(told.empty()) << "a refused path starts nothing and is no missing program";
}

TEST(DesktopServices, AProgramThatCannotStartIsNamedForTheUser) {
    qunsetenv("TERMINAL");
    QTemporaryDir root;
    const auto folder = root.path().toStdString();
    // This starter reports that nothing could be started, so every call ends in a sentence for the
    // user.
    DesktopServices programs([](const QString&, const QStringList&, const QString&) { return false; });
    std::vector<std::string> told;
    programs.failed = [&](const std::string& sentence) { told.push_back(sentence); };
    programs.showFolder(folder);
    programs.openTerminal(folder);
    qputenv("TERMINAL", "my-term");
    programs.openTerminal(folder);
    qunsetenv("TERMINAL");
    programs.openWith(folder, "/opt/editor/bin/editor");
    // The sentences come in the order of the calls. The terminal's names the program that was
    // tried, the default first and then the one from TERMINAL.
    EXPECT_EQ(told,
              (std::vector<std::string>{
                  "The folder cannot be shown: “xdg-open” is not installed. Install xdg-utils.",
                  "No terminal can be opened: “x-terminal-emulator” is not installed. Set TERMINAL to your "
                  "terminal's program.",
                  "No terminal can be opened: “my-term” is not installed. Set TERMINAL to your terminal's "
                  "program.",
                  "“/opt/editor/bin/editor” could not be started.",
              }));

    // The app's own starter, with neither program on PATH.
    const auto path = qgetenv("PATH");
    // The temporary folder is empty, so as the whole search path it offers neither program.
    qputenv("PATH", QByteArray::fromStdString(folder));
    auto& shared = DesktopServices::shared();
    shared.failed = [&](const std::string& sentence) { told.push_back(sentence); };
    told.clear();
    shared.showFolder(folder);
    shared.openTerminal(folder);
    // The handler refers to `told`, a local of this test, while the shared object lives on, so it
    // must be removed before the test ends.
    shared.failed = nullptr;
    qputenv("PATH", path);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("xdg-open"), std::string::npos);
    EXPECT_NE(told[1].find("x-terminal-emulator"), std::string::npos);
}

// The real starter is used here with a fake `xdg-open`, which shows what a started program truly
// receives.
TEST(DesktopServices, TheAppsProgramsStartFromAnArgumentVectorThatNoShellReads) {
    QTemporaryDir root;
    const std::filesystem::path base = root.path().toStdString();
    const auto bin = base / "bin", record = base / "record";
    std::filesystem::create_directories(bin);
    // The fake file manager writes its working directory and arguments, one per line.
    {
        std::ofstream script(bin / "xdg-open");
        // The output goes to a `.part` file that is renamed when complete, so once `record` exists
        // it can be read in full.
        script << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" << record.string()
               << ".part' && mv '" << record.string() << ".part' '" << record.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const auto path = qgetenv("PATH");
    // The fake's folder comes first so that it is found before an installed program. The rest of
    // PATH stays, since the script itself needs `mv`.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
    const auto odd = base / "a b $(touch pwned)";
    std::filesystem::create_directories(odd);
    DesktopServices::shared().showFolder(odd.string());
    EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return std::filesystem::exists(record); }));
    std::ifstream in(record);
    std::stringstream lines;
    lines << in.rdbuf();
    // Two lines: the working directory, then the single argument. Both are the folder, and a name
    // split at its spaces would have given more lines.
    EXPECT_EQ(lines.str(), odd.string() + "\n" + odd.string() + "\n");
    // Had a shell read the name, `touch` would have left this file in the folder it ran in, so
    // both likely places are checked.
    EXPECT_FALSE(std::filesystem::exists(base / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(odd / "pwned"));
    qputenv("PATH", path);
}

} // namespace
} // namespace fb::testing_app
