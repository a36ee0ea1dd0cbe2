#pragma once
// The walk's shots after the task screens: the tray panel, settings, onboarding and the combine sheet
// drawn alone; phone access with its pairing sheet and a staged request; light windows; a task the
// fallback agent takes over; the composer with a spending limit; a five-seat Mine group through mining,
// review and done; and a task that asks to reach the network.

#include "DemoWorkspace.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fb::Demo {

/// The names of these shots in their order: 29, or 28 without the pairing request's.
std::vector<std::string> appShotNames(bool pairingRequest);

/// The demo agent's scripts of the release-notes and Markdown tasks.
std::string releaseNotesScript();
std::string markdownScript();

/// The demo settings with R-Odez on a paid model (when it has an entry) and a default spending limit.
HostSettings spendingSettings(HostSettings settings);

/// The five demo-agent seats of the demo group, whose miners pause before they write.
NewGroup demoGroup(const UUID& project);

/// Waits, as `wait` does, until `until` holds or the group can no longer get there by itself: it is gone,
/// paused, or past `phase`. Its steps are agents' turns and Git, as slow as the machine is, so only a group
/// that takes more than ten minutes is given up on.
asio::awaitable<void> waitForGroup(AppModel& model, std::optional<UUID> group, MinePhase phase,
                                   std::function<bool()> until);

/// Takes the shots, from the state the task shots leave; the demo tasks and group stay behind.
asio::awaitable<void> appShots(AppModel& model, const Workspace& workspace,
                               const std::filesystem::path& folder);

} // namespace fb::Demo
