#pragma once
// The application's delegate: starts the model once launching has finished, brings up the main window,
// hands opened folders to the model, and is the one way out: the menu, Ctrl+Q, the tray and SIGTERM or
// SIGINT all quit through it.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/QuitQuestion.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace fb {

class AppDelegate {
public:
    /// `end` ends the app's event loop with exit status 0.
    AppDelegate(AppModel& model, Localizer& localizer, QWidget* mainWindow, std::function<void()> end);

    /// Set by the tray panel's "Stop All and Quit…" once it has stopped everything; never set back.
    static inline bool skipQuitQuestion = false;

    void didFinishLaunching();
    /// Opens the main window and adds the folders among the paths as projects.
    void open(std::vector<std::filesystem::path> paths);
    /// Quits, first asking what the running tasks call for; a signal (`ask` false) asks nothing.
    void quit(bool ask = true);
    /// Sends what the user typed in the settings window and did not send yet; run once the app is
    /// leaving, and the app ends only after the engine has answered it.
    std::function<void()> sendPendingEdits;

private:
    /// Quits without waiting for the engine inside the app to come up.
    void quitConnected(bool ask);
    void go(QuitStep step);
    void leave(QuitStep step);

    AppModel& model;
    Localizer& localizer;
    QPointer<QWidget> mainWindow;
    std::function<void()> end;
    /// What the delegate's deferred reactions to the model run in; they end with it.
    QObject context;
    bool quitting = false;
    /// While set, quitting waits for the first connection to be made or to fail.
    Subscription waitingForConnection;
    QPointer<QMessageBox> asking;
    /// Held by the delegate's waits weakly, so a wait ends with the delegate.
    std::shared_ptr<AppDelegate*> alive = std::make_shared<AppDelegate*>(this);
};

} // namespace fb
