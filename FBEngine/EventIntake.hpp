#pragma once
// How the engine takes in each kind of agent event. Every event case names its own intake, so a new case
// does not compile until it has one.

#include "FBAgents/AgentEvent.hpp"

#include <type_traits>
#include <variant>

namespace fb {

enum class EventIntake {
    /// Changes only the turn's live text, never the store.
    liveOnly,
    /// Writes the timeline, the task's activity or its session id.
    timeline,
    /// A usage, allowance, spending or output report: the metering part's.
    metering,
    /// Its handling awaits other actors, so it is never taken in together with other events.
    awaitsOthers,
};

/// Deliberately left undefined: each case below gives its own.
template <class Case> struct IntakeOf;

#define FB_EVENT_INTAKE(Case, kind)                                                                          \
    template <> struct IntakeOf<AgentEvent::Case> { static constexpr EventIntake value = EventIntake::kind; };

FB_EVENT_INTAKE(session, timeline)
FB_EVENT_INTAKE(messageDelta, liveOnly)
FB_EVENT_INTAKE(messageRewind, liveOnly)
FB_EVENT_INTAKE(message, timeline)
FB_EVENT_INTAKE(reasoning, timeline)
FB_EVENT_INTAKE(commandStarted, timeline)
FB_EVENT_INTAKE(commandOutput, liveOnly)
FB_EVENT_INTAKE(commandFinished, timeline)
FB_EVENT_INTAKE(fileChange, timeline)
FB_EVENT_INTAKE(plan, timeline)
FB_EVENT_INTAKE(approval, awaitsOthers)
FB_EVENT_INTAKE(approvalClosed, awaitsOthers)
FB_EVENT_INTAKE(usage, metering)
FB_EVENT_INTAKE(limit, metering)
FB_EVENT_INTAKE(spend, metering)
FB_EVENT_INTAKE(output, metering)
FB_EVENT_INTAKE(notice, timeline)
FB_EVENT_INTAKE(activity, timeline)
FB_EVENT_INTAKE(turnEnded, awaitsOthers)
FB_EVENT_INTAKE(exited, awaitsOthers)
FB_EVENT_INTAKE(turnStarted, timeline)

#undef FB_EVENT_INTAKE

template <class Case> inline constexpr EventIntake intakeOf = IntakeOf<std::decay_t<Case>>::value;

inline EventIntake intake(const AgentEvent& event) {
    return std::visit([](const auto& value) { return intakeOf<decltype(value)>; }, event.value);
}

} // namespace fb
