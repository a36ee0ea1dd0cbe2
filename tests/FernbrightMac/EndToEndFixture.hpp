#pragma once
// The app model against the real engine: temporary home and data folders, the background thread of the
// sockets and timers, the main context the model runs on, and the engine inside the app or the background
// service program.

#include "../FernbrightMacCore/AppModelFixture.hpp"

#include "../FBIPC/IPCTestSupport.hpp"

#include "FernbrightMac/Shell/AppChannelsReal.hpp"
#include "FernbrightMac/Shell/MainExecutor.hpp"

#include "FBCore/Product.hpp"
#include "FBCore/Spawn.hpp"
#include "FBEngine/Engine.hpp"
#include "tests/Eventually.hpp"
#include "tests/TestRepository.hpp"

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <map>

namespace fb::testing_app {

/// The programs are built beside the tests.
inline std::string program(const std::string& name) {
    return (std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / name).string();
}

/// Runs Qt's events until `done` holds or the time is up.
template <class F> bool pumpUntil(F done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return test::eventually(done, limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); });
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name)) saved[name] = value;
        test::isolateHome(root.path);
    }
    void TearDown() override {
        // Nothing may post to the main context once it is gone: the background thread stops first.
        io.stop();
        if (model) model.reset();
        blocking.join();
        // An engine held only by a request the model left unanswered goes once it answers, on this thread.
        main.discard();
        main.freeDroppedUntil([this] {
            return std::ranges::all_of(
                made, [](const std::weak_ptr<LocalEngine>& engine) { return engine.expired(); });
        });
        if (host) terminate(host);
        for (const auto& [name, value] : saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::unique_ptr<ChildProcess> launch(const std::string& name, std::vector<std::string> arguments) {
        SpawnRequest request;
        request.executable = program(name);
        request.arguments = std::move(arguments);
        request.output = SpawnRequest::Output::null;
        request.errors = SpawnRequest::Errors::null;
        return std::make_unique<ChildProcess>(std::move(request));
    }
    void launchHost() { host = launch("FernbrightHost", {"--variant", "e2e", "--data", data.string()}); }
    static int terminate(std::unique_ptr<ChildProcess>& child) {
        ::kill(child->pid(), SIGTERM);
        EXPECT_TRUE(test::eventually([&] { return !child->isRunning(); }, std::chrono::seconds(120)));
        int status = child->wait();
        child.reset();
        return status;
    }

    AppModel& make(LaunchOptions options) {
        options.variant = "e2e";
        AppModel::Environment environment{
            .main = main.get_executor(),
            .blocking = blocking.get_executor(),
            .defaults = defaults,
            .localizer = localizer,
            .platform = platform,
            .folderChooser = chooser,
            .serviceManager = *serviceManager,
            .connectService = [this](const LocalService& names) -> std::shared_ptr<ServiceChannel> {
                return std::make_shared<ServiceClient>(io.io.get_executor(), names);
            },
            .makeEngine =
                [this](const std::filesystem::path& directory) {
                    auto engine = makeEngine(directory);
                    made.push_back(engine);
                    return engine;
                },
            .standardDirectory = root.path / "standard",
            .sleep = [this](std::chrono::milliseconds pause) -> asio::awaitable<void> {
                asio::steady_timer timer(io.io, pause);
                co_await timer.async_wait(asio::use_awaitable);
            },
        };
        model = std::make_unique<AppModel>(std::move(options), std::move(environment));
        return *model;
    }

    /// The engine inside the app, on the test's data directory.
    LaunchOptions embedded() const {
        LaunchOptions options;
        options.embedded = true;
        options.data = data;
        return options;
    }

    /// Stops the engine inside the app; false if it did not stop in time.
    bool shutDown(AppModel& app) {
        bool stopped = false;
        app.spawn([](AppModel& app, bool& stopped) -> asio::awaitable<void> {
            co_await app.shutdownEmbedded();
            stopped = true;
        }(app, stopped));
        return pumpUntil([&] { return stopped; });
    }

    std::filesystem::path makeRepo() { return support::makeRepository(root.path); }

    /// Starts the model and adds a new repository through it, the project new tasks go to.
    void addARepository(AppModel& app) {
        app.start();
        ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); })) << "never ready";
        app.addRepositories({makeRepo()});
        ASSERT_TRUE(pumpUntil([&] { return app.draftProject().has_value(); })) << app.banner().value_or("");
    }

    /// Creates a supervised task of the demo agent in the draft's project.
    static void createDemoTask(AppModel& app, std::string prompt) {
        NewTask task;
        task.projectID = *app.draftProject();
        task.prompt = std::move(prompt);
        task.agent = AgentKind::mock;
        task.access = AccessMode::supervised;
        app.spawn([](AppModel& app, NewTask task) -> asio::awaitable<void> {
            co_await app.create(std::move(task));
        }(app, std::move(task)));
    }

    /// Adds a repository through the model and runs a demo task in it to review.
    void mirrorADemoTask(AppModel& app) {
        ASSERT_NO_FATAL_FAILURE(addARepository(app));
        createDemoTask(app, "@write notes.txt=Hello from the demo agent\n@say Done.");
        ASSERT_TRUE(pumpUntil([&] {
            return std::any_of(app.tasks->begin(), app.tasks->end(),
                               [](const std::pair<const UUID, TaskRecord>& entry) {
                                   return entry.second.state == TaskState::reviewReady;
                               });
        })) << app.banner().value_or("");
        const auto done = app.tasks->begin()->first;
        app.select(done);
        EXPECT_TRUE(pumpUntil([&] {
            return std::any_of(app.items->begin(), app.items->end(),
                               [](const TimelineItem& item) { return item.text == "Done."; });
        })) << "the selected task's timeline is mirrored";
    }

    test::TempFolder root;
    test::RuntimeFolder runtime{root.path};
    test::IOThread io;
    MainContext main;
    asio::thread_pool blocking{1};
    MemoryStore defaults, languageStore;
    Localizer localizer{languageStore, Catalog::shared()};
    FakePlatform platform;
    FakeFolderChooser chooser;
    FakeServiceManager services;
    /// The service manager the model uses; the fake unless a test gives the real one.
    ServiceManager* serviceManager = &services;
    std::filesystem::path data = root.path / "data";
    /// The engine inside the app.
    std::function<std::shared_ptr<LocalEngine>(const std::filesystem::path&)> makeEngine =
        [](const std::filesystem::path& directory) -> std::shared_ptr<LocalEngine> {
        return std::make_shared<EmbeddedEngine>(EmbeddedEngine::options(directory));
    };
    /// Every engine `makeEngine` made.
    std::vector<std::weak_ptr<LocalEngine>> made;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<AppModel> model;
    std::map<std::string, std::string> saved;
};

/// The engine inside the app, offering phones the loopback address alone.
inline std::shared_ptr<LocalEngine> loopbackEngine(const std::filesystem::path& directory) {
    auto options = EmbeddedEngine::options(directory);
    options.phoneAddress = asio::ip::address_v4::loopback();
    return std::make_shared<EmbeddedEngine>(std::move(options));
}

} // namespace fb::testing_app
