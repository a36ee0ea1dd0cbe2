/*
 * Builds the desktop app, runs its event loop and takes everything down again in a fixed order.
 * `run` settles the options and whether this copy may start, then makes the object whose
 * constructor joins model, windows, menus and tray through callbacks. Widgets and the model's
 * executor belong to the main thread, while timers, the service connection and signals use `io` on
 * a second thread, and blocking work has a pool of one. The destructor first stops those threads,
 * then drops the work queued for the main one, so that no callback meets a member that is gone.
 */
#include "FernbrightApp.hpp"

#include "AppChannelsReal.hpp"
#include "DemoCapture.hpp"
#include "DemoStage.hpp"
#include "FolderDrop.hpp"
#include "SingleInstance.hpp"

#include "FernbrightMac/Views/DesktopServices.hpp"
#include "FernbrightMac/Views/FillMenu.hpp"
#include "FernbrightMac/Views/Follow.hpp"
#include "FernbrightMac/Views/MainWindow.hpp"
#include "FernbrightMac/Views/MenuBarPanel.hpp"
#include "FernbrightMac/Views/Text.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include "FBCore/Product.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <QApplication>
#include <QMenuBar>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <iostream>

namespace fb {

namespace {

constexpr QSize mainSize(1180, 780);
constexpr QSize smallestMain(860, 540);

} // namespace

int FernbrightApp::run(int argc, char** argv) {
    // Copied before the application object is made, because Qt takes the arguments it knows out of
    // `argv`.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto options = LaunchOptions::parse(arguments);
    // This has to come while no application object exists yet, so that Qt starts in the prepared
    // process.
    if (options.snapshot) DemoStage::prepareProcess();
    QApplication application(argc, argv);
    // The toolkit hands the user's locale to the C library; numbers written with printf (the engine's
    // inside the app among them) keep their point whatever the locale says.
    std::setlocale(LC_NUMERIC, "C");
    nameApplication();
    // Closing the windows leaves the app running; the loop ends through an explicit `exit`, from
    // the delegate or the screenshot walk.
    QApplication::setQuitOnLastWindowClosed(false);
    auto folders = LaunchOptions::items(arguments);

    // Declared ahead of the claim, whose callback refers to it. It is empty until the app is made
    // and again once it is reset, and the callback does nothing then.
    std::unique_ptr<FernbrightApp> app;
    // Held until the end: the screenshot walk's temporary folders, or, for the app itself, the claim that
    // later copies hand their folders to this one.
    std::unique_ptr<DemoStage> stage;
    std::unique_ptr<SingleInstance> instance;
    try {
        if (options.snapshot) {
            // The walk is a copy of its own beside any other, on nothing of the user's.
            stage = std::make_unique<DemoStage>();
            // Folders named on the command line are not opened during the walk.
            folders.clear();
        } else {
            instance = std::make_unique<SingleInstance>(LocalService(options.variant));
            bool first = instance->claim(folders, [&app](std::vector<std::filesystem::path> handed) {
                if (app) app->delegate().open(std::move(handed));
            });
            // Another copy holds the claim, so this one ends as a success without showing a
            // window.
            if (!first) return 0;
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }

    Theme::shared().install();
    app = std::make_unique<FernbrightApp>(std::move(options), stage ? stage->dataDirectory()
                                                                    : EngineOptions::standardDirectory());
    // Runs once the event loop has started. The walk needs that, since `exit` has no effect before
    // `exec`. Launching is finished first, so the folders reach a delegate that is ready for them.
    QTimer::singleShot(0, [&app, folders] {
        app->delegate().didFinishLaunching();
        if (!folders.empty()) app->delegate().open(folders);
        if (app->model().options.snapshot) app->capture();
    });
    const int status = QApplication::exec();
    // Ended by hand because `app` is declared before `stage` and would otherwise outlive it. This
    // way the app goes while the walk's folders, the claim and the application object are all
    // still there.
    app.reset();
    return status;
}

void FernbrightApp::nameApplication() {
    QApplication::setOrganizationName(qs(Product::name));
    // The program's name places its stored settings; the display name is what window titles carry.
    QApplication::setApplicationName("FernbrightMac");
    QApplication::setApplicationDisplayName(qs(Product::name));
}

FernbrightApp::FernbrightApp(LaunchOptions options, std::filesystem::path standardDirectory) {
    const LocalService service(options.variant);
    serviceManager = std::make_unique<SystemdServiceManager>(
        service.name, options.variant, SystemdServiceManager::Place::standard(), runner);
    // The callbacks below run later and reach members through `this`, so those members must be
    // declared before the model. The snapshot flag is copied into its callback because `options`
    // is moved away when the model is made.
    AppModel::Environment environment{
        .main = mainContext.get_executor(),
        .blocking = blocking.get_executor(),
        .defaults = defaults,
        .localizer = Localizer::shared(),
        .platform = platform,
        .folderChooser = folderChooser,
        .serviceManager = *serviceManager,
        .connectService = [this](const LocalService& names) -> std::shared_ptr<ServiceChannel> {
            return std::make_shared<ServiceClient>(io.get_executor(), names);
        },
        .makeEngine = [this, snapshot = options.snapshot.has_value()](
                          const std::filesystem::path& directory) -> std::shared_ptr<LocalEngine> {
            auto settings = EmbeddedEngine::options(directory);
            if (snapshot) DemoStage::standIn(settings);
            auto engine = std::make_shared<EmbeddedEngine>(std::move(settings));
            // Only a weak reference is noted: the list must not keep an engine alive, as its
            // destructor waits for them all to be gone.
            engines.made.push_back(engine);
            return engine;
        },
        .standardDirectory = std::move(standardDirectory),
        .sleep = [this](std::chrono::milliseconds pause) -> asio::awaitable<void> {
            // The timer belongs to `io`, so the pause is counted on the background thread and the
            // main thread stays free.
            asio::steady_timer timer(io, pause);
            co_await timer.async_wait(asio::use_awaitable);
        },
    };
    model_ = std::make_unique<AppModel>(std::move(options), std::move(environment));
    model_->openMain = [this] { openMain(); };
    // The stored appearance is in place before any window is built or shown.
    model_->applyAppearance();

    auto window = std::make_unique<MainWindow>(*model_, Localizer::shared(), DesktopServices::shared());
    window->openSettings = [this] { openSettings(); };
    main = std::move(window);
    main->setObjectName("main");
    main->resize(mainSize);
    main->setMinimumSize(smallestMain);
    dropTarget = std::make_unique<FolderDrop>(*main, [this](std::vector<std::filesystem::path> folders) {
        model_->addRepositories(std::move(folders));
    });
    // From here on the chooser's dialogs block only the main window; without a parent they would
    // block the whole application.
    folderChooser.setParentWindow(main.get());

    // A normal quit ends the loop with status 0, which `run` returns.
    delegate_ = std::make_unique<AppDelegate>(*model_, Localizer::shared(), main.get(),
                                              [] { QCoreApplication::exit(0); });
    // Folders and terminals are opened from every window; what is missing shows in the main window.
    DesktopServices::shared().failed = [this](const std::string& sentence) { model_->banner.set(sentence); };
    // The settings window is made on demand, so there may be none to ask when the app quits.
    delegate_->sendPendingEdits = [this] {
        if (settings) settings->sendPendingEdits();
    };
    menus =
        std::make_unique<AppMenus>(*main->menuBar(), *model_,
                                   AppMenus::Actions{
                                       .openSettings = [this] { openSettings(); },
                                       .quit = [this] { delegate_->quit(); },
                                       .taskItems =
                                           [this](QMenu& menu, const TaskRecord& task) {
                                               fillTaskMenu(menu, *model_, task, DesktopServices::shared());
                                           },
                                   });
    // The cast holds because `main` was filled with a `MainWindow` above; the member's type is
    // only the base class.
    menus->focusComposer = [this] { static_cast<MainWindow&>(*main).focusComposer(); };
    tray = TrayIcon::make({
        .openMain = [this] { openMain(); },
        .quit = [this] { delegate_->quit(); },
        .panel = [this]() -> QWidget* {
            return new MenuBarPanel(*model_, {
                                                 .openMain = [this] { openMain(); },
                                                 .quit = [this] { delegate_->quit(); },
                                                 .quitWithoutQuestion =
                                                     [this] {
                                                         AppDelegate::skipQuitQuestion = true;
                                                         delegate_->quit();
                                                     },
                                             });
        },
    });
    // May be null on a desktop without a tray; the platform tests for that on each use.
    platform.setTray(tray.get());
    // What the menus' titles and enabled states read.
    observing = followModel(*model_, main.get(),
                            {AppModel::pProjects, AppModel::pShowSidebar, AppModel::pShowInspector,
                             AppModel::pSelection, AppModel::pGroupSelection, AppModel::pTasks,
                             AppModel::pGroups, AppModel::pShowArchived, AppModel::pDraftProject,
                             AppModel::pSettings, AppModel::pLink, AppModel::pHost, AppModel::pEngine},
                            [this] { menus->render(); });
    language = Localizer::shared().observe([this](AppLanguage) {
        menus->render();
        if (tray) tray->retranslate();
    });

    // Signals quit without a question; the engine inside the app is still shut down first.
    stopSignals.add(SIGTERM);
    stopSignals.add(SIGINT);
    stopSignals.async_wait([this](const std::error_code& error, int) {
        // The handler runs on the `io` thread, so the quit is posted to the main thread, where the
        // delegate and the windows live. Cancelling the wait in the destructor arrives as an error
        // and posts nothing.
        if (!error) asio::post(mainContext.get_executor(), [this] { delegate_->quit(false); });
    });
    // Started after the signal wait is in place. `ioWork` keeps `run` from returning while there
    // is nothing to do.
    ioThread = std::thread([this] { io.run(); });

    // The screenshot walk photographs the main window, so it is shown; but neither it nor a quiet launch
    // comes to the front.
    if (model_->options.quiet || model_->options.snapshot) main->setAttribute(Qt::WA_ShowWithoutActivating);
    main->show();
}

FernbrightApp::~FernbrightApp() {
    stopSignals.cancel();
    // The shared services outlive this object, and their callback holds `this`.
    DesktopServices::shared().failed = nullptr;
    ioWork.reset();
    io.stop();
    if (ioThread.joinable()) ioThread.join();
    // Waits for blocking work under way, so what it posts to the main thread at its end is dropped
    // with the rest below.
    blocking.join();
    // The main thread's queued work (the model's poll loop between two sleeps) holds timers of `io`.
    mainContext.discard();
    // The window has no parent and `QPointer` owns nothing. It is deleted here, while the model it
    // shows still exists; null is fine.
    delete settings.data();
}

FernbrightApp::MadeEngines::~MadeEngines() {
    // Repeats the app's own `discard` harmlessly, and is needed when the constructor throws, since
    // the app's destructor does not run then.
    main.discard();
    // Returns at once when no engine was made. Otherwise it blocks until the last one has expired,
    // so nothing that outlives this member may hold an engine.
    main.freeDroppedUntil([this] {
        return std::ranges::all_of(made,
                                   [](const std::weak_ptr<LocalEngine>& engine) { return engine.expired(); });
    });
}

void FernbrightApp::openMain() {
    // `show` alone would leave a minimized window minimized.
    if (main->isMinimized()) main->showNormal();
    main->show();
    main->raise();
    main->activateWindow();
}

void FernbrightApp::capture() {
    // The lambda captures nothing, since it is gone while its coroutine still runs. The folder is
    // a parameter by value and so lives in the coroutine's own frame. Call this only with the
    // snapshot option set.
    model_->spawn([](AppModel& model, std::filesystem::path folder) -> asio::awaitable<void> {
        const int status = co_await Demo::capture(model, folder);
        QCoreApplication::exit(status);
    }(*model_, *model_->options.snapshot));
}

void FernbrightApp::openSettings() {
    // Closing the window only hides it, so it is built and given the menu keys once, then shown
    // again as it was.
    if (!settings) {
        settings = new SettingsWindow(*model_, Localizer::shared(), DesktopServices::shared());
        menus->shareKeys(*settings);
    }
    settings->show();
    settings->raise();
    settings->activateWindow();
}

} // namespace fb
