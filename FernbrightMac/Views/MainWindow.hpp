#pragma once
// The main window: the page for the connection (onboarding, an engine that does not answer, connecting,
// or the workbench under its toolbar), with the window's sheets and dialogs over it.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"

#include <QMainWindow>
#include <QStackedWidget>
#include <QToolBar>

#include <functional>

namespace fb {

class ConnectingPage;
class KitButton;
class LanguageSegments;
class ModelChanges;
class ModePicker;
class OnboardingPage;
class UnreachablePage;
class WindowSheets;
class Workbench;

class MainWindow : public QMainWindow {
public:
    MainWindow(AppModel& model, Localizer& localizer, Desktop& desktop, std::function<Date()> now = Date::now,
               QWidget* parent = nullptr);

    /// Opens the settings window; set by the app.
    std::function<void()> openSettings;

    /// None until the workbench is first shown.
    Workbench* workbench() const { return workbench_; }
    /// The page on show.
    QWidget* page() const;
    /// Puts the focus in the composer's prompt while the composer is on show; a composer that comes on
    /// show takes it by itself.
    void focusComposer();
    WindowSheets* sheets() const { return sheets_; }
    KitButton* sidebarToggle() const { return sidebarToggle_; }
    KitButton* inspectorToggle() const { return inspectorToggle_; }
    LanguageSegments* languageSegments() const { return segments_; }
    ModePicker* modePicker() const { return picker_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render(const ModelChanges& changes);
    void renderToolbar();
    void choosePage();
    /// Builds the workbench the first time it is shown: until the engine answers, the window shows a page
    /// of its own, and paints sooner without it.
    void buildWorkbench();

    AppModel& model_;
    Desktop& desktop_;
    std::function<Date()> now_;
    QStackedWidget* pages_;
    OnboardingPage* onboarding_;
    UnreachablePage* unreachable_;
    ConnectingPage* connecting_;
    Workbench* workbench_ = nullptr;
    QToolBar* toolbar_;
    WindowSheets* sheets_;
    KitButton* sidebarToggle_;
    LanguageSegments* segments_;
    ModePicker* picker_;
    KitButton* inspectorToggle_;
    Subscription observing_;
};

} // namespace fb
