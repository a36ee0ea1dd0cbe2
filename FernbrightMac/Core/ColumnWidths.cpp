/*
 * Works out the widths of the three columns and which side columns stay on as the window changes.
 * columnWidths() and fitSideColumns() both rest on inspectorFits(), so they agree on when the
 * inspector has room; SideColumnFit adds the memory between fits that tells a column the user
 * closed from one that gave way. The remaining functions choose toolbar widths and the middle
 * page.
 */
#include "ColumnWidths.hpp"

#include <algorithm>

namespace fb {

namespace {

double sidebarWidth(double stored, bool shown) {
    return shown ? std::max(stored, sidebarMinimum) : 0;
}

} // namespace

// With the task list at 264 the limit is 264 + 440 + 300 = 1004 points; with it hidden, 740.
bool inspectorFits(double window, double storedSidebar, bool sidebarShown) {
    return window - sidebarWidth(storedSidebar, sidebarShown) - middleKept >= inspectorMinimum;
}

ColumnWidths columnWidths(double window, double storedSidebar, double storedInspector, bool sidebarShown,
                          bool inspectorShown) {
    ColumnWidths widths;
    widths.sidebar = sidebarWidth(storedSidebar, sidebarShown);
    inspectorShown = inspectorShown && inspectorFits(window, storedSidebar, sidebarShown);
    // The inspector gives up width before the middle column does: in a window of 1050 with a list
    // of 264, a stored 420 shrinks to 1050 - 264 - 440 = 346.
    if (inspectorShown)
        widths.inspector =
            std::max(std::min(window - widths.sidebar - middleKept, storedInspector), inspectorMinimum);
    const double dividers = (sidebarShown ? 1 : 0) + (inspectorShown ? 1 : 0);
    widths.middle = std::max(window - widths.sidebar - widths.inspector - dividers, 0.0);
    return widths;
}

SideColumns fitSideColumns(double window, double storedSidebar, SideColumns on, bool inspectorTurnedOn) {
    // With one column on there is nothing to trade, so a lone inspector keeps its switch even
    // where columnWidths() gives it no width.
    if (!on.sidebar || !on.inspector || inspectorFits(window, storedSidebar, true)) return on;
    if (inspectorTurnedOn)
        on.sidebar = false;
    else
        on.inspector = false;
    return on;
}

// The caller must set its switches to the result, because the next call takes any difference from
// it as the user's change.
SideColumns SideColumnFit::fit(double window, double storedSidebar, SideColumns on, bool inspected) {
    // A switch the user changed makes that column theirs again.
    if (on.sidebar != shown_.sidebar) gaveWay_.sidebar = false;
    if (on.inspector != shown_.inspector) gaveWay_.inspector = false;
    // Where both do not fit, the column the user turned on last keeps its place.
    if (on.inspector && !shown_.inspector) inspectorFirst_ = true;
    // Tested after the inspector, so the task list wins when both come on in the same call.
    if (on.sidebar && !shown_.sidebar) inspectorFirst_ = false;
    // A column that gave way is off in `on` but still wanted, which lets it return once there is
    // room.
    const SideColumns wanted{on.sidebar || gaveWay_.sidebar, on.inspector || gaveWay_.inspector};
    auto shown = fitSideColumns(window, storedSidebar, {wanted.sidebar, wanted.inspector && inspected},
                                inspectorFirst_);
    gaveWay_.sidebar = wanted.sidebar && !shown.sidebar;
    if (inspected)
        gaveWay_.inspector = wanted.inspector && !shown.inspector;
    else
        shown.inspector = on.inspector;
    shown_ = shown;
    return shown;
}

// The translation counts from the start of the drag, so the first width is kept as the base: from
// 264, translations of 30 and then 50 give 294 and 314, not 344. Without end() the next drag would
// start from the old base.
double DividerDrag::change(double width, double translation) {
    const double base = start.value_or(width);
    start = base;
    return std::clamp(base + grows * translation, lower, upper);
}

bool inspectorShown(const AppModel& model) {
    return model.showInspector() && model.inspected().has_value();
}

double languageSegmentsWidth(double storedSidebar) {
    // The stored width is raised to the column's minimum first, as the column itself is: 300 gives
    // 169, and anything under 264 gives 133.
    return std::max(std::max(storedSidebar, sidebarMinimum) - 131, 0.0);
}

double modePickerWidth(AppLanguage language) {
    return language == AppLanguage::japanese ? 290 : 210;
}

MiddlePage middlePage(const AppModel& model) {
    if (model.selected()) return MiddlePage::task;
    if (model.selectedGroup()) return MiddlePage::group;
    return MiddlePage::composer;
}

} // namespace fb
