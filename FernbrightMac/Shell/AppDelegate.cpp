/*
 * Carries the app from launch to exit. Quitting runs through `quit`, which may wait for the first
 * connection, `quitConnected`, which may ask, `go`, which commits and waits for sends, and
 * `leave`, which does the stopping and ends the event loop. `quitting` is set once in `go` and
 * turns later calls away. Work that finishes later reaches the delegate through the weak `alive`,
 * or does without it.
 */
#include "AppDelegate.hpp"

#include "FernbrightMac/Views/Follow.hpp"
#include "FernbrightMac/Views/QuestionBox.hpp"
#include "FernbrightMac/Views/Text.hpp"

#include "FBCore/Product.hpp"

#include <QApplication>
#include <QPushButton>

namespace fb {

namespace {

constexpr auto windowCheckDelay = std::chrono::milliseconds(500);
/// While the first connection is being made, quitting waits for it, at most this long.
constexpr auto connectingWait = std::chrono::seconds(10);

// Dialogs, tool windows and popups have other window types and do not count, nor does a minimized
// window.
bool anyWindowShown() {
    for (auto* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !window->isMinimized() && window->windowType() == Qt::Window) return true;
    return false;
}

} // namespace

AppDelegate::AppDelegate(AppModel& model, Localizer& localizer, QWidget* mainWindow,
                         std::function<void()> end)
    : model(model), localizer(localizer), mainWindow(mainWindow), end(std::move(end)) {}

void AppDelegate::didFinishLaunching() {
    model.start();
    if (model.options.snapshot) return;
    if (!model.options.quiet && mainWindow) {
        mainWindow->raise();
        mainWindow->activateWindow();
    }
    model.spawn([](AppModel& model) -> asio::awaitable<void> {
        co_await model.sleep(windowCheckDelay);
        if (!anyWindowShown() && model.openMain) model.openMain();
    }(model));
}

void AppDelegate::open(std::vector<std::filesystem::path> paths) {
    if (model.openMain) model.openMain();
    model.addRepositories(std::move(paths));
}

void AppDelegate::quit(bool ask) {
    if (quitting) return;
    auto connecting = [this] { return !model.api() && model.link->is<Link::connecting>(); };
    if (!connecting()) return quitConnected(ask);
    // An engine inside the app that is still starting is shut down too, once it is up; but not for ever.
    if (waitingForConnection) return;
    // Two waits race: this one for the link to change, the timer below for the limit. Whichever
    // ends first clears the subscription, and the timer does nothing once it finds it empty.
    waitingForConnection =
        followModel(model, &context, {AppModel::pAPI, AppModel::pLink}, [this, ask, connecting] {
            if (connecting()) return;
            waitingForConnection.reset();
            quitConnected(ask);
        });
    model.spawn([](AppModel& model, std::weak_ptr<AppDelegate*> alive, bool ask) -> asio::awaitable<void> {
        co_await model.sleep(connectingWait);
        if (auto self = alive.lock(); self && (*self)->waitingForConnection) {
            (*self)->waitingForConnection.reset();
            (*self)->quitConnected(ask);
        }
    }(model, alive, ask));
}

void AppDelegate::quitConnected(bool ask) {
    if (quitting) return;
    const auto question = QuitQuestion::of(model, skipQuitQuestion || !ask);
    auto alert = question.alert(localizer);
    if (!alert) return go(question.step(std::nullopt));
    // Checked after the alert, so a quit that needs no question goes ahead even while a box is
    // open. The pointer clears itself when the box is deleted on closing.
    if (asking) {
        asking->raise();
        return;
    }

    auto* box = new QMessageBox(mainWindow && mainWindow->isVisible() ? mainWindow.data() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(qs(Product::name));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert->message));
    box->setInformativeText(QString::fromStdString(alert->informative));
    std::vector<QAbstractButton*> buttons;
    // All buttons share one role, so an answer is told by its place: the second title clicked
    // gives `step(1)`. The first and last are used below, so an alert needs at least one title.
    for (const auto& title : alert->buttons)
        buttons.push_back(box->addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    box->setEscapeButton(buttons.back());
    // Answered through the signal: the question runs in the app's own event loop, never a nested one.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [this, question, buttons](QAbstractButton* clicked) {
                         auto index = std::find(buttons.begin(), buttons.end(), clicked) - buttons.begin();
                         go(question.step(static_cast<int>(index)));
                     });
    asking = box;
    shapeQuestion(*box);
    box->open();
}

void AppDelegate::go(QuitStep step) {
    // Staying leaves `quitting` false, so the user can ask to quit again later.
    if (step == QuitStep::stay || quitting) return;
    quitting = true;
    // Sent before `afterSends` is called, so that its wait takes in these edits too.
    if (sendPendingEdits) sendPendingEdits();
    model.afterSends([alive = std::weak_ptr(alive), step] {
        if (auto self = alive.lock()) (*self)->leave(step);
    });
}

void AppDelegate::leave(QuitStep step) {
    switch (step) {
    case QuitStep::quitNow:
        end();
        break;
    case QuitStep::shutDownThenQuit:
        // `end` is copied into the coroutine, which therefore needs the model but not the
        // delegate. The loop is ended only after the awaited shutdown has returned.
        model.spawn([](AppModel& model, std::function<void()> end) -> asio::awaitable<void> {
            co_await model.shutdownEmbedded();
            end();
        }(model, end));
        break;
    case QuitStep::stopAllThenQuit:
        model.spawn([](AppModel& model, std::function<void()> end) -> asio::awaitable<void> {
            co_await model.stopAll();
            end();
        }(model, end));
        break;
    // `go` turns this step away before it gets here; the case completes the switch.
    case QuitStep::stay:
        break;
    }
}

} // namespace fb
