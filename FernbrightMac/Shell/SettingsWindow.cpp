/*
 * Shows one settings pane at a time under a tab bar, in a window whose fixed size follows the tab.
 * Panes are told when they appear and disappear, and both showing or hiding the window and
 * changing the tab lead to those calls. `tab_` names the pane in question throughout, so it
 * changes between the two calls.
 */
#include "SettingsWindow.hpp"

#include "FernbrightMac/Core/PanelPlacement.hpp"
#include "FernbrightMac/Views/PhoneSettingsPane.hpp"
#include "FernbrightMac/Views/SettingsAgentsPane.hpp"
#include "FernbrightMac/Views/SettingsGeneralPane.hpp"
#include "FernbrightMac/Views/SettingsHostPane.hpp"
#include "FernbrightMac/Views/SettingsProjectsPane.hpp"
#include "FernbrightMac/Views/SettingsTabBar.hpp"
#include "FernbrightMac/Views/Text.hpp"
#include "FernbrightMac/Views/Theme.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace fb {

SettingsWindow::SettingsWindow(AppModel& model, Localizer& localizer, Desktop& desktop,
                               std::optional<double> height, QWidget* parent)
    : QWidget(parent, Qt::Window), height_(height) {
    setObjectName("settings");
    // Folder dialogs opened from the panes belong to this window, not to the main one.
    chooser_.setParentWindow(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new SettingsTabBar;
    stack_ = new QStackedWidget;
    column->addWidget(bar_);
    column->addWidget(stack_, 1);
    panes_ = {
        new SettingsGeneralPane(model, localizer),
        new SettingsAgentsPane(model, localizer, desktop, chooser_),
        new SettingsProjectsPane(model, localizer),
        new PhoneSettingsPane(model, localizer, desktop),
        new SettingsHostPane(model, localizer, desktop, chooser_),
    };
    for (auto* pane : panes_)
        stack_->addWidget(pane);
    bar_->picked = [this](SettingsTab tab) { select(tab); };
    // Closed as any settings window is, with Escape or Ctrl+W. A popup or sheet open
    // over it takes Escape first.
    for (const auto& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    bar_->render(tab_);
    resizeForTab();
    render();
}

void SettingsWindow::select(SettingsTab tab) {
    // Drawn even when the tab stays the same, so the bar agrees with `tab_` after any click.
    bar_->render(tab);
    if (tab == tab_) return;
    const bool shown = isVisible();
    // In a hidden window neither call is made here: the old pane was told on hiding, and
    // `showEvent` will tell the new one.
    if (shown) pane(tab_).disappear();
    tab_ = tab;
    stack_->setCurrentWidget(&pane(tab));
    resizeForTab();
    if (shown) pane(tab).appear();
}

void SettingsWindow::sendPendingEdits() {
    // The window stays open, so hiding it later calls `disappear` again with no `appear` between;
    // panes must bear that.
    if (isVisible()) pane(tab_).disappear();
}

void SettingsWindow::resizeForTab() {
    const auto size = settingsSize(tab_, height_);
    setFixedSize(int(size.width), int(size.height));
    if (isVisible()) keepOnScreen();
}

void SettingsWindow::keepOnScreen() {
    // Drawn inside another widget (a screenshot), it stays where that widget's layout puts it.
    if (!isWindow()) return;
    auto* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown) return;
    const auto area = shown->availableGeometry();
    auto frame = frameGeometry();
    // Centred on the first showing only. Later the window keeps the user's place and is just
    // brought back inside the screen's free area, for instance when a taller tab would reach past
    // it.
    if (!placed_) {
        // Opened in the middle of the screen, not wherever the window manager's first guess put it.
        frame.moveCenter(area.center());
        placed_ = true;
    }
    const auto corner = keptInside(frame, area);
    // Compared with the real position, not with `frame`, which may have been centred above.
    if (corner != frameGeometry().topLeft()) move(corner);
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimized window is restored; the
    // pane was not told it had gone, so it is not told it is back.
    if (event->spontaneous()) return;
    keepOnScreen();
    pane(tab_).appear();
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) pane(tab_).disappear();
    QWidget::hideEvent(event);
}

void SettingsWindow::changeEvent(QEvent* event) {
    // Only the title is renewed here.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

void SettingsWindow::render() {
    // Named after the app too, so that the window list tells it from other apps' settings.
    setWindowTitle(qs(fb::tr(Loc("Settings"))) + QString::fromUtf8(" \u2014 Fern Bright"));
}

} // namespace fb
