#pragma once
// What every screen shows of a task's or a Mine group's state: the title, its tone, the actions offered
// and the stop of the stage track.

#include "FBCore/Agents.hpp"
#include "FBCore/Mine.hpp"
#include "FBCore/TaskRecord.hpp"
#include "Localizer.hpp"
#include "Palette.hpp"

namespace fb {

/// The stored title; a Mine seat's task title looked up among the member titles.
std::string shownTitle(const TaskRecord& task, Localizer& localizer = Localizer::shared());
Tone tone(const TaskRecord& task);
bool canStop(const TaskRecord& task);
bool canResume(const TaskRecord& task);
bool canSwitchBack(const TaskRecord& task);
/// Being worked on now.
bool isLive(const TaskRecord& task);
/// The stop of the four-stop track: 0 Start, 1 Run, 2 Verify, 3 Review.
int stage(const TaskRecord& task);
Tone tone(const MineGroup& group);
/// The agent's name as shown: the demo agent's in the interface language, a harness's as it is.
std::string agentName(AgentKind kind, Localizer& localizer = Localizer::shared());
/// Its short form, where a row has no room for the whole name: "Claude", "DeepSeek", "Demo".
std::string agentShortName(AgentKind kind, Localizer& localizer = Localizer::shared());

} // namespace fb
