#pragma once
// The settings window: five tabs (General, Agents, Projects, Phone, Host), 600 points wide and 580 high,
// 640 on Agents, unless a fixed height is given. A pane is told when it appears and when it goes, as
// tabs change and the window shows and closes, so that it sends its pending edits. Escape and Ctrl+W close
// it.

#include "DesktopFolderChooser.hpp"
#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/Desktop.hpp"
#include "FernbrightMac/Core/SettingsTabs.hpp"

#include <QWidget>

#include <array>
#include <optional>

class QStackedWidget;

namespace fb {

class SettingsPane;
class SettingsTabBar;

class SettingsWindow : public QWidget {
public:
    SettingsWindow(AppModel& model, Localizer& localizer, Desktop& desktop,
                   std::optional<double> height = std::nullopt, QWidget* parent = nullptr);

    SettingsTab tab() const { return tab_; }
    void select(SettingsTab tab);
    SettingsPane& pane(SettingsTab tab) const { return *panes_[std::size_t(tab)]; }
    SettingsTabBar& tabBar() const { return *bar_; }
    /// Sends the shown pane's edits that are typed but not sent yet, as closing the window would.
    void sendPendingEdits();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void resizeForTab();
    /// Centres the window on its screen the first time it shows; afterwards keeps it inside the screen.
    void keepOnScreen();
    void render();

    DesktopFolderChooser chooser_;
    SettingsTabBar* bar_;
    QStackedWidget* stack_;
    std::array<SettingsPane*, 5> panes_{};
    SettingsTab tab_ = SettingsTab::general;
    std::optional<double> height_;
    bool placed_ = false;
};

} // namespace fb
