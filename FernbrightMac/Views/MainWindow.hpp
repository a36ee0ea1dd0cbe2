#pragma once
// The main window: the toolbar (task list toggle, language segments, mode picker, inspector toggle)
// over the workbench.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"

#include <QMainWindow>

#include <functional>

namespace fb {

class KitButton;
class LanguageSegments;
class ModePicker;
class Workbench;

class MainWindow : public QMainWindow {
public:
    MainWindow(AppModel& model, Localizer& localizer, Desktop& desktop, std::function<Date()> now = Date::now,
               QWidget* parent = nullptr);

    /// Opens the settings window; set by the app.
    std::function<void()> openSettings;

    Workbench* workbench() const { return workbench_; }
    KitButton* sidebarToggle() const { return sidebarToggle_; }
    KitButton* inspectorToggle() const { return inspectorToggle_; }
    LanguageSegments* languageSegments() const { return segments_; }
    ModePicker* modePicker() const { return picker_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshToolbar();

    AppModel& model_;
    Workbench* workbench_;
    KitButton* sidebarToggle_;
    LanguageSegments* segments_;
    ModePicker* picker_;
    KitButton* inspectorToggle_;
};

} // namespace fb
