/*
 * Decides how the state of a task or group is shown. One table holds tone, stop, liveness and
 * stage for each task state, and the small functions read their column from it. Resuming,
 * switching back and the stage of a failed task depend on more than the state, so they check the
 * record too.
 */
#include "DisplayRules.hpp"

#include "FBCore/TaskStates.hpp"

#include <array>

namespace fb {

namespace {

struct StateRules {
    Tone tone;
    bool canStop, isLive;
    int stage;
};

const StateRules& rules(TaskState state) {
    using enum Tone;
    // Indexed by the state's numeric value, so the rows must keep the order of TaskState::Value.
    // Too many rows do not compile, but a missing one is silently filled with zeros.
    static constexpr std::array<StateRules, allCases<TaskState::Value>().size()> table{{
        {accent, true, false, 0},     // queued
        {accent, true, true, 0},      // starting
        {accent, true, true, 1},      // running
        {warn, true, false, 1},       // waitingApproval
        {secondary, true, true, 1},   // stopping
        {secondary, false, false, 1}, // stopped
        {accent, false, true, 1},     // finalizing
        {accent, true, true, 2},      // verifying
        {warn, false, false, 3},      // reviewReady
        {secondary, false, false, 3}, // accepted
        {bad, false, false, 1},       // failed (2 with a saved result)
        {secondary, false, false, 1}, // cancelled
        {warn, false, false, 1},      // attention
    }};
    return table[static_cast<std::size_t>(state.value)];
}

} // namespace

std::string shownTitle(const TaskRecord& task, Localizer& localizer) {
    if (!task.group) return task.title;
    return localizer.tr(task.title, Catalog::Place::member);
}

Tone tone(const TaskRecord& task) {
    return rules(task.state).tone;
}

bool canStop(const TaskRecord& task) {
    return rules(task.state).canStop;
}

// A resumable state is not enough: without a recorded worktree there is no folder to go on in.
bool canResume(const TaskRecord& task) {
    return resumable(task.state) && !task.worktree.empty();
}

// Needs an earlier handoff to go back on, and is withheld while the task is starting or stopping.
bool canSwitchBack(const TaskRecord& task) {
    return task.kind == TaskKind::agent && task.handoff && task.state != TaskState::starting &&
           task.state != TaskState::stopping;
}

bool isLive(const TaskRecord& task) {
    return rules(task.state).isLive;
}

int stage(const TaskRecord& task) {
    if (task.state == TaskState::failed && task.result) return 2;
    return rules(task.state).stage;
}

// The phase is tested first, so a finished group stays secondary even when needsYou() holds.
Tone tone(const MineGroup& group) {
    if (group.phase == MinePhase::done) return Tone::secondary;
    return group.needsYou() ? Tone::warn : Tone::accent;
}

std::string agentName(AgentKind kind, Localizer& localizer) {
    return kind == AgentKind::mock ? localizer.tr(Loc("Demo agent")) : std::string(label(kind));
}

std::string agentShortName(AgentKind kind, Localizer& localizer) {
    switch (kind) {
    case AgentKind::claude:
        return "Claude";
    case AgentKind::dsh:
        return "DeepSeek";
    case AgentKind::mock:
        return localizer.tr(Loc("Demo"));
    default:
        return agentName(kind, localizer);
    }
}

} // namespace fb
