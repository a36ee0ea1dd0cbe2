#pragma once
// The app object: the main executor and the background threads, the model with the real channels, the
// main and settings windows, menus and tray icon, one copy per variant, and SIGTERM and SIGINT as quits.

#include "AppDelegate.hpp"
#include "AppMenus.hpp"
#include "DesktopFolderChooser.hpp"
#include "DesktopPlatform.hpp"
#include "MainExecutor.hpp"
#include "SettingsWindow.hpp"
#include "TrayIcon.hpp"

#include "FernbrightMac/Core/CommandRunner.hpp"
#include "FernbrightMac/Core/SettingsStore.hpp"
#include "FernbrightMac/Core/SystemdServiceManager.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fb {

class FernbrightApp {
public:
    /// Runs the desktop app to its end; the process's exit status. The headless commands are handled
    /// before this.
    static int run(int argc, char** argv);
    /// The names the application object carries: the organisation and program that place the stored
    /// settings, and the product's name, which every window's title carries (a dialog's is the name alone).
    static void nameApplication();

    /// `standardDirectory`: the engine's data folder when the command line names none.
    FernbrightApp(LaunchOptions options, std::filesystem::path standardDirectory);
    ~FernbrightApp();
    FernbrightApp(const FernbrightApp&) = delete;
    FernbrightApp& operator=(const FernbrightApp&) = delete;

    AppModel& model() { return *model_; }
    AppDelegate& delegate() { return *delegate_; }
    QMainWindow& mainWindow() { return *main; }
    /// Opens (or brings forward) the main window.
    void openMain();
    void openSettings();
    /// Runs the screenshot walk into the folder of the command line, then ends the app with its status.
    void capture();

private:
    /// The engines made inside the app. Going after everything that may hold the model's coroutines but
    /// the main context, it frees here what still comes back to the main thread until they are gone: an
    /// engine held by a request the app abandoned goes on this thread, never on its own, and nothing
    /// posts to a main context that is gone.
    struct MadeEngines {
        explicit MadeEngines(MainContext& main) : main(main) {}
        ~MadeEngines();
        MadeEngines(const MadeEngines&) = delete;
        MadeEngines& operator=(const MadeEngines&) = delete;

        MainContext& main;
        std::vector<std::weak_ptr<LocalEngine>> made;
    };

    // Declared in the order they are needed: each outlives what comes after it.
    MainContext mainContext;
    MadeEngines engines{mainContext};
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> ioWork{io.get_executor()};
    asio::thread_pool blocking{1};
    SettingsStore defaults;
    DesktopPlatform platform;
    DesktopFolderChooser folderChooser;
    SystemCommandRunner runner;
    std::unique_ptr<SystemdServiceManager> serviceManager;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<QMainWindow> main;
    std::unique_ptr<QObject> dropTarget;
    QPointer<SettingsWindow> settings;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<AppMenus> menus;
    std::unique_ptr<TrayIcon> tray;
    asio::signal_set stopSignals{io};
    std::thread ioThread;
    Subscription observing;
    /// The menus and the tray are no widgets of a window: they follow the language here.
    Subscription language;
};

} // namespace fb
