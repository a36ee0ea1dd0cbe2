#pragma once
// The metering part: the usage, allowance, spending and output reports of a task's live session, and the
// share of a subscription window's rise that each task's usage budget is charged.

#include "FBEngine/EngineRun.hpp"
#include "FBEngine/UsageLedger.hpp"

#include "FBAgents/AgentEvent.hpp"
#include "FBCore/TaskRecord.hpp"
#include "FBCore/Timeline.hpp"

#include <map>
#include <string>

namespace fb {

/// What the metering part reads of the engine and may change.
class MeteringHost {
public:
    virtual ~MeteringHost() = default;
    virtual Date now() const = 0;
    /// The task's record; none for a task that is gone.
    virtual const TaskRecord* taskRecord(const UUID& task) const = 0;
    /// The live session of the task's run, whose counters the part keeps.
    virtual Run::Session* liveSession(const UUID& task) = 0;
    /// Saves a task's record with a new change version.
    virtual void saveTask(TaskRecord task) = 0;
    /// Writes a line to the task's timeline.
    virtual void writeNote(const UUID& task, std::string text, ItemKind kind, ItemStatus status) = 0;
    /// The last known allowance of each agent.
    virtual std::map<AgentKind, UsageLimit>& usageLimits() = 0;
    /// Stores the allowances; throws when the store fails.
    virtual void storeLimits(const std::map<std::string, UsageLimit>& limits) = 0;
    virtual UsageLedger& usageLedger() = 0;
};

class Metering {
public:
    explicit Metering(MeteringHost& host) : host(host) {}

    /// The bookkeeping of each kind of report of the task's current session; `snapshot` is the task as the
    /// event found it.
    void report(const UUID& task, const TaskRecord& snapshot, const AgentEvent::usage& report);
    void report(const UUID& task, const TaskRecord& snapshot, const AgentEvent::limit& report);
    void report(const UUID& task, const TaskRecord& snapshot, const AgentEvent::spend& report);
    void report(const UUID& task, const TaskRecord& snapshot, const AgentEvent::output& report);

private:
    /// Charges the rise of the agent's window to the usage budgets of the tasks running on it.
    void charge(const UsageLimit& limit, AgentKind from);

    MeteringHost& host;
};

} // namespace fb
