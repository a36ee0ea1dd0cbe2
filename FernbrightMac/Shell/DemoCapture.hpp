#pragma once
// The screenshot mode's whole walk: the demo workspace, the task screens' shots, the remaining shots and
// the end, on the main thread through the model's commands only.

#include "FernbrightMac/Core/AppModel.hpp"

#include <filesystem>

namespace fb::Demo {

/// Runs the walk into the screenshot folder; the status the app then ends with: 0 once every stretch ran,
/// 1 when the engine took no demo repository (the reason is on standard error).
asio::awaitable<int> capture(AppModel& model, const std::filesystem::path& folder);

} // namespace fb::Demo
