// The shell's own logic: the main executor, the quit question, the Task menu's next task, the folders
// of the command line and the hand-over between two copies of the app.

#include "../FernbrightMacCore/AppModelFixture.hpp"

#include "FernbrightMac/Shell/AppDelegate.hpp"
#include "FernbrightMac/Shell/AppMenus.hpp"
#include "FernbrightMac/Shell/FolderDrop.hpp"
#include "FernbrightMac/Shell/MainExecutor.hpp"
#include "FernbrightMac/Shell/QuitQuestion.hpp"
#include "FernbrightMac/Shell/SingleInstance.hpp"
#include "FernbrightMac/Views/DesktopServices.hpp"

#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <fstream>
#include <sstream>
#include <thread>

namespace fb::testing_app {
namespace {

/// Runs Qt's events until `done` holds or five seconds pass.
template <class F> bool pumpUntilOrFiveSeconds(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(MainExecutor, CoroutinesResumeOnTheMainThreadAfterWorkElsewhereAndUnrunWorkIsDropped) {
    asio::io_context background;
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
                asio::steady_timer timer(background, std::chrono::milliseconds(5));
                co_await timer.async_wait(asio::use_awaitable);
                steps.push_back(QThread::currentThread() == qApp->thread() ? "main" : "other");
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
        poster.join();
        EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return order.size() == 3; }));
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
        asio::post(context.get_executor(), [&] { ended = false; });
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended) << "dropped with the context";
    EXPECT_EQ(steps, (std::vector<std::string>{"main", "main", "main"}));
    work.reset();
    thread.join();
}

asio::awaitable<void> sleepOn(asio::io_context& io, std::shared_ptr<int> held) {
    asio::steady_timer timer(io, std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    ++*held;
}

TEST(MainExecutor, DiscardingFreesQueuedWorkWhileItsTimersContextLivesAndDropsLaterWork) {
    asio::io_context background;
    MainContext context;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> sleeper = held;
    asio::co_spawn(context.get_executor(), sleepOn(background, std::move(held)), asio::detached);
    QCoreApplication::processEvents();
    // The timer fires and the coroutine's wake-up waits in the main thread's queue.
    background.run();
    ASSERT_FALSE(sleeper.expired());
    context.discard();
    EXPECT_TRUE(sleeper.expired()) << "freed at once, its timer before `background`";

    auto later = std::make_shared<int>(0);
    std::weak_ptr<int> watch = later;
    asio::post(context.get_executor(), [later = std::move(later)] { ++*later; });
    EXPECT_TRUE(watch.expired());
    QCoreApplication::processEvents();
}

TEST(QuitQuestion, AsksOnlyWhileTasksRunAndNeverOnASignal) {
    AppHarness h;
    struct Case {
        bool embedded;
        std::int64_t running;
        bool silent;
        std::optional<std::string> message;
        std::size_t buttons;
    };
    const Case cases[] = {
        {false, 0, false, std::nullopt, 0},
        {false, 1, false, "1 task will keep running", 3},
        {false, 3, false, "3 tasks will keep running", 3},
        {false, 3, true, std::nullopt, 0},
        {true, 0, false, std::nullopt, 0},
        {true, 1, false, "Stop 1 running task and quit?", 2},
        {true, 2, false, "Stop 2 running tasks and quit?", 2},
        {true, 2, true, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        QuitQuestion question{c.embedded, c.running, c.silent};
        auto alert = question.alert(h.localizer);
        EXPECT_EQ(alert ? std::optional(alert->message) : std::nullopt, c.message) << c.embedded << c.running;
        EXPECT_EQ(alert ? alert->buttons.size() : 0u, c.buttons);
    }

    struct Answer {
        bool embedded;
        std::optional<int> button;
        QuitStep step;
    };
    const Answer answers[] = {
        {true, std::nullopt, QuitStep::shutDownThenQuit},
        {true, 0, QuitStep::shutDownThenQuit},
        {true, 1, QuitStep::stay},
        {false, std::nullopt, QuitStep::quitNow},
        {false, 0, QuitStep::quitNow},
        {false, 1, QuitStep::stopAllThenQuit},
        {false, 2, QuitStep::stay},
    };
    for (const auto& a : answers) {
        QuitQuestion question{a.embedded, 1, false};
        EXPECT_EQ(question.step(a.button), a.step) << a.embedded << a.button.value_or(-1);
    }

    h.languageStore.setString("language", "ja");
    Localizer japanese(h.languageStore, Catalog::shared());
    japanese.setLanguage(AppLanguage::japanese);
    auto alert = QuitQuestion{false, 3, false}.alert(japanese);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message.find("%@"), std::string::npos);
    EXPECT_NE(alert->message.find('3'), std::string::npos);
}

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
        AppDelegate delegate(model, h.localizer, nullptr, [&] { ++ends; });
        delegate.quit(false);
        h.settle();
        EXPECT_EQ(ends, 1) << "a signal asks nothing";
        EXPECT_EQ(h.host->shutdowns, c.shutdowns);
        EXPECT_TRUE(h.host->commands().empty()) << "and stops nothing in the service";
        delegate.quit(false);
        h.settle();
        EXPECT_EQ(ends, 1) << "quitting happens once";
    }
}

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
        QTest::qWait(700);
        EXPECT_EQ(opened, c.opened) << c.snapshot << c.shown;
    }
}

TEST(FolderDrop, OnlyLocalFoldersAreHandedOnAndADropWithoutOneIsRefused) {
    QTemporaryDir place;
    const QString a = place.filePath("repo a"), b = place.filePath("b"), file = place.filePath("notes.txt");
    QDir().mkpath(a);
    QDir().mkpath(b);
    std::ofstream(file.toStdString()) << "x";
    QWidget window;
    std::vector<std::vector<std::filesystem::path>> dropped;
    FolderDrop drop(window, [&](auto paths) { dropped.push_back(paths); });
    auto send = [&](QList<QUrl> urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QDropEvent event(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
        return enter.isAccepted() && event.isAccepted();
    };
    EXPECT_TRUE(send({QUrl::fromLocalFile(a), QUrl("https://example.com/x"), QUrl::fromLocalFile(file),
                      QUrl::fromLocalFile(b)}));
    EXPECT_FALSE(send({QUrl("https://example.com/x")}));
    EXPECT_FALSE(send({QUrl::fromLocalFile(file), QUrl::fromLocalFile(place.filePath("gone"))}));
    EXPECT_EQ(dropped, (std::vector<std::vector<std::filesystem::path>>{{a.toStdString(), b.toStdString()}}));
}

TEST(QuitFlow, ASignalWhileTheEngineStartsStopsItOnceItIsUp) {
    AppHarness h;
    h.host->answer = [](const Request&) { return syncResponse(reply({}, true)); };
    auto& model = h.make(AppHarness::embedded());
    int ends = 0;
    AppDelegate delegate(model, h.localizer, nullptr, [&] { ++ends; });
    delegate.quit(false);
    QTest::qWait(250);
    EXPECT_EQ(ends, 0) << "still connecting";
    h.await(model.connect());
    QTest::qWait(250);
    h.settle();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(h.host->shutdowns, 1);
}

TEST(AppMenus, NextTaskThatNeedsYouPicksTheFirstOtherTask) {
    const std::vector<TaskRecord> three = {task(1, TaskState::reviewReady), task(2, TaskState::reviewReady),
                                           task(3, TaskState::reviewReady)};
    struct Case {
        std::vector<TaskRecord> needsYou;
        std::optional<UUID> selection;
        std::optional<UUID> next;
    };
    const Case cases[] = {
        {{}, id(1), std::nullopt}, {{three[0]}, id(1), id(1)}, {three, std::nullopt, id(1)},
        {three, id(1), id(2)},     {three, id(2), id(1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextThatNeedsYou(c.needsYou, c.selection), c.next);
}

TEST(AppMenus, ItemsFollowTheSelectionAndTheMirroredState) {
    AppHarness h;
    SyncReply state = reply({task(1, TaskState::reviewReady), task(2, TaskState::running)}, true);
    h.host->answer = [&](const Request& r) {
        if (std::holds_alternative<Request::sync>(r.value)) return syncResponse(state);
        return receiptResponse(true);
    };
    auto& model = h.make(AppHarness::embedded());
    h.await(model.connect());
    h.await(model.poll());
    QMenuBar bar;
    AppMenus menus(bar, model, {});
    auto titles = [&] {
        emit menus.task.aboutToShow();
        std::vector<std::string> found;
        for (auto* action : menus.task.actions())
            if (!action->isSeparator()) found.push_back(action->text().toStdString());
        return found;
    };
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
    EXPECT_EQ(h.host->commands().back(), (CommandOp{CommandOp::setQueuePaused{true}}));
    auto before = titles();
    EXPECT_EQ(before.back(), "Stop All Tasks");
    EXPECT_TRUE(std::count(before.begin(), before.end(), "Pause Queue")) << "the click alone changes nothing";
    state.settings.queuePaused = true;
    state.tasks = {task(1, TaskState::reviewReady)};
    state.version = 2;
    h.await(model.poll());
    menus.refresh();
    auto now = titles();
    EXPECT_TRUE(std::count(now.begin(), now.end(), "Resume Queue"));
    EXPECT_FALSE(enabled("Stop All Tasks"));
}

TEST(LaunchFolders, TheArgumentsThatAreNeitherOptionsNorValuesAreTakenAsPaths) {
    const auto here = std::filesystem::current_path();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::filesystem::path> items;
    };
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

TEST(SingleInstance, ALaterCopyHandsItsFoldersToTheFirst) {
    QTemporaryDir runtime;
    ::chmod(runtime.path().toUtf8().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const std::vector<std::filesystem::path> folders = {"/a b/c", "/line\nbreak", "/ü"};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(folders)), folders);

    LocalService service("shelltest");
    std::vector<std::vector<std::filesystem::path>> received;
    SingleInstance first(service);
    ASSERT_TRUE(first.claim({}, [&](auto handed) { received.push_back(handed); }));
    SingleInstance later(service);
    EXPECT_FALSE(later.claim(folders, nullptr));
    SingleInstance empty(service);
    EXPECT_FALSE(empty.claim({}, nullptr));
    EXPECT_TRUE(pumpUntilOrFiveSeconds([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::vector<std::filesystem::path>>{folders, {}}));
    EXPECT_TRUE(
        std::filesystem::exists(runtime.path().toStdString() + "/fernbright/" + service.clientID + ".sock"));
    qunsetenv("XDG_RUNTIME_DIR");
}

TEST(DesktopServices, OnlyExistingLocalFoldersReachAProgramAndNoShellReadsThem) {
    QTemporaryDir root;
    const std::filesystem::path base = root.path().toStdString();
    const auto bin = base / "bin", record = base / "record";
    std::filesystem::create_directories(bin);
    // Each fake program writes its name, working directory and arguments, one per line.
    for (const char* name : {"xdg-open", "x-terminal-emulator", "my-term", "editor"}) {
        std::ofstream script(bin / name);
        script << "#!/bin/sh\n{ echo " << name << "; pwd; for a in \"$@\"; do echo \"$a\"; done; } >> '"
               << record.string() << "'\n";
        script.close();
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const auto path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
    const auto odd = base / "a b $(touch pwned)";
    std::filesystem::create_directories(odd);
    std::ofstream(base / "file") << "x";

    auto ran = [&](std::function<void()> call, bool expected = true) {
        std::filesystem::remove(record);
        call();
        // Started detached: a program that should not run gets the time to show up anyway.
        if (expected) pumpUntilOrFiveSeconds([&] { return std::filesystem::exists(record); });
        std::this_thread::sleep_for(std::chrono::milliseconds(expected ? 50 : 300));
        std::ifstream in(record);
        std::stringstream lines;
        lines << in.rdbuf();
        return lines.str();
    };
    auto& programs = DesktopServices::shared();
    const auto folder = odd.string();
    EXPECT_EQ(ran([&] { programs.showFolder(folder); }), "xdg-open\n" + folder + "\n" + folder + "\n");
    EXPECT_EQ(ran([&] { programs.openTerminal(folder); }), "x-terminal-emulator\n" + folder + "\n");
    EXPECT_EQ(ran([&] { programs.openWith(folder, (bin / "editor").string()); }),
              "editor\n" + folder + "\n" + folder + "\n");
    qputenv("TERMINAL", "my-term");
    EXPECT_EQ(ran([&] { programs.openTerminal(folder); }), "my-term\n" + folder + "\n");
    qunsetenv("TERMINAL");
    for (const auto& refused : {(base / "file").string(), (base / "missing").string(), std::string("bin")}) {
        EXPECT_EQ(ran([&] { programs.showFolder(refused); }, false), "") << refused;
        EXPECT_EQ(ran([&] { programs.openTerminal(refused); }, false), "") << refused;
    }
    EXPECT_EQ(ran([&] { programs.openWith(folder, "editor"); }, false), "")
        << "an editor is an absolute path";
    EXPECT_FALSE(std::filesystem::exists(base / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(odd / "pwned"));
    qputenv("PATH", path);
}

} // namespace
} // namespace fb::testing_app
