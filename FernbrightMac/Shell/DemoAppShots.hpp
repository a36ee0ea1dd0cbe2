#pragma once
// The walk's remaining shots: the menu-bar panel, settings, onboarding, combine, phone and pairing views,
// the light window shots, the take-over, spending, the Mine group from setup to done, and the network
// approval.

#include "DemoWorkspace.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace fb::Demo {

/// The names of these shots in their order, with or without the staged pairing request.
std::vector<std::string> appShotNames(bool pairingRequest);

asio::awaitable<void> appShots(AppModel& model, const Workspace& workspace,
                               const std::filesystem::path& folder);

} // namespace fb::Demo
