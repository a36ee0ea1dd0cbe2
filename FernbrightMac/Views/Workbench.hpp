#pragma once
// The connected main window's page: the task list, the middle column with the banner and the page for
// the selection, the inspector, the dividers between them and, in Expert mode, the status bar.

#include "FernbrightMac/Core/AppModel.hpp"
#include "FernbrightMac/Core/ColumnWidths.hpp"
#include "FernbrightMac/Core/Desktop.hpp"

#include <QWidget>

#include <functional>

class QScrollArea;

namespace fb {

class Banner;
class ColumnDivider;
class Hairline;
class ModelChanges;
class Sidebar;
class StatusBar;

class Workbench : public QWidget {
public:
    Workbench(AppModel& model, Desktop& desktop, std::function<void()> openSettings,
              std::function<Date()> now = Date::now, QWidget* parent = nullptr);

    /// Told after a divider changed a stored width.
    std::function<void()> widthsChanged;

    /// Draws from the model: shown columns, the banner, the page for the selection and the status bar.
    void render();
    ColumnWidths widths() const;
    Sidebar* sidebar() const { return sidebar_; }
    Banner* banner() const { return banner_; }
    QWidget* page() const;
    /// The page for the selection, inside its scroll area when it does not scroll by itself.
    QWidget* pageContent() const;
    QWidget* inspector() const { return inspector_; }

    static double storedSidebarWidth();
    static double storedInspectorWidth();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void render(const ModelChanges& changes);
    void place();
    /// Turns off the side column that gives way where the window has no room for both, and on again the
    /// one that gave way once there is.
    void fitSideColumns();
    void showPage();
    void showInspector();
    /// Only in Expert mode, where the bar shows.
    void renderStatusBar();

    AppModel& model_;
    Desktop& desktop_;
    std::function<void()> openSettings_;
    std::function<Date()> now_;
    Sidebar* sidebar_;
    Hairline* leftLine_;
    Hairline* rightLine_;
    ColumnDivider* leftGrip_;
    ColumnDivider* rightGrip_;
    QWidget* middle_;
    Banner* banner_;
    QWidget* page_ = nullptr;
    /// What the page shows: its kind and the record's id.
    std::optional<std::pair<MiddlePage, std::optional<UUID>>> pageFor_;
    QWidget* inspectorColumn_;
    QWidget* inspector_ = nullptr;
    /// The task the inspector shows; it follows that task's records by itself.
    std::optional<UUID> inspected_;
    /// The side columns' switches as last fitted, and those that gave way for lack of room.
    SideColumnFit sides_;
    Hairline* statusLine_;
    StatusBar* statusBar_;
    Subscription observing_;
};

} // namespace fb
