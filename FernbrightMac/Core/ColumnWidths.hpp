#pragma once
// The workbench's geometry and toolbar: the three column widths, the dividers' drags, the toolbar's
// widths and states, and the middle column's page.

#include "AppModel.hpp"
#include "Language.hpp"

#include <optional>

namespace fb {

struct ColumnWidths {
    double sidebar = 0, middle = 0, inspector = 0;
    bool operator==(const ColumnWidths&) const = default;
};

inline constexpr double sidebarDefault = 264, inspectorDefault = 420;
inline constexpr double sidebarMinimum = 264, sidebarMaximum = 380;
inline constexpr double inspectorMinimum = 300, inspectorMaximum = 720;
/// What the inspector leaves the middle column before it shrinks.
inline constexpr double middleKept = 440;

/// Whether the window leaves the inspector its minimum beside the task list and the middle column's
/// `middleKept` points.
bool inspectorFits(double window, double storedSidebar, bool sidebarShown);

/// The widths in a window `window` wide: a hidden column is 0 wide and has no divider. An inspector that
/// does not fit gives way: the middle column keeps a readable width.
ColumnWidths columnWidths(double window, double storedSidebar, double storedInspector, bool sidebarShown,
                          bool inspectorShown);

/// Which side columns are on.
struct SideColumns {
    bool sidebar = false, inspector = false;
    bool operator==(const SideColumns&) const = default;
};
/// The side columns a window `window` wide keeps on, where the inspector does not fit beside the task
/// list: the inspector the user just turned on stays and the task list goes; else the inspector goes.
SideColumns fitSideColumns(double window, double storedSidebar, SideColumns on, bool inspectorTurnedOn);

/// The side columns shown from one fit to the next. A column the user turned off stays off; one that gave
/// way for lack of room comes back once the window has room for it again. Where both do not fit, the one
/// the user turned on last stays.
class SideColumnFit {
public:
    /// `on`: the switches as the columns start.
    explicit SideColumnFit(SideColumns on) : shown_(on) {}
    /// The switches to set in a window `window` wide. `on` holds the switches now: one that differs from
    /// the last result was set by the user. Without an inspected task the inspector's switch stays as it
    /// is and takes no room.
    SideColumns fit(double window, double storedSidebar, SideColumns on, bool inspected);
    /// The columns that are off only for lack of room.
    SideColumns gaveWay() const { return gaveWay_; }

private:
    SideColumns shown_, gaveWay_;
    bool inspectorFirst_ = false;
};

/// One drag of a column divider: the width it started from, kept until the drag ends.
class DividerDrag {
public:
    /// `grows` is 1 when dragging right widens the column, −1 when dragging left does.
    DividerDrag(double lower, double upper, double grows) : lower(lower), upper(upper), grows(grows) {}
    /// The width after a change of the drag by `translation` points from where it began.
    double change(double width, double translation);
    void end() { start.reset(); }

private:
    double lower, upper, grows;
    std::optional<double> start;
};

/// Whether the inspector column shows now.
bool inspectorShown(const AppModel& model);
/// The language segments: 131 narrower than the task list column, never below 0.
double languageSegmentsWidth(double storedSidebar);
double modePickerWidth(AppLanguage language);

enum class MiddlePage : std::uint8_t { task, group, composer };
MiddlePage middlePage(const AppModel& model);

} // namespace fb
