#pragma once
// The walk's shots of the task screens: the main window in Simple, Pro and Expert on the demo tasks, the
// inspector's Changes and Details, and the composer with the demo agent, R-Odez, Claude Code and, when it
// is usable, DeepSeek Harness chosen.

#include "DemoWorkspace.hpp"

namespace fb::Demo {

/// The names of the task shots taken with or without DeepSeek Harness, in their order.
std::vector<std::string> taskShotNames(bool deepSeek);

asio::awaitable<void> taskShots(AppModel& model, const Workspace& workspace,
                                const std::filesystem::path& folder);

} // namespace fb::Demo
