#pragma once
// What the window says while it is cut off from the background service: a live task's status as it was
// last known, and why what needs the service cannot be done now.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <optional>

namespace fb {

/// Why a control that needs the service is disabled; none while nothing keeps a command from it.
std::optional<Loc> cutOffReason(const AppModel& model);

/// The task's status as every place shows it: a live state, which may no longer hold, marked as last known.
ViewText shownStatus(const AppModel& model, const TaskRecord& task, Localizer& localizer);
/// A form of the task's status, marked as `shownStatus` marks it.
ViewText markedStatus(const AppModel& model, const TaskRecord& task, ViewText status, Localizer& localizer);

} // namespace fb
