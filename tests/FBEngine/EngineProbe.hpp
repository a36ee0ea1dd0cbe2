#pragma once
// The tests' and benchmarks' one way into the engine's private state and run pipeline. Use it on the
// engine's thread only, as the engine's own files do.

#include "FBEngine/EngineInternals.hpp"

#include <utility>

namespace fb {

/// Calls the engine's private member function of the same name.
#define FB_PROBE_CALL(name)                                                                                  \
    template <class... Arguments> decltype(auto) name(Arguments&&... arguments) {                            \
        return engine.name(std::forward<Arguments>(arguments)...);                                           \
    }

struct EngineProbe {
    explicit EngineProbe(Engine& engine)
        : engine(engine), models(engine.models), store(engine.store), settings(engine.settings),
          projects(engine.projects), tasks(engine.tasks), removed(engine.removed), agents(engine.agents),
          runs(engine.runs), limits(engine.limits), ledger(engine.ledger), groups(engine.groups),
          git(engine.git), timeline(engine.timeline), metering(engine.metering),
          approvals(engine.approvals), remote(engine.remote), stopGrace(engine.stopGrace) {}

    Engine& engine;
    ModelServer& models;
    Store& store;
    HostSettings& settings;
    std::map<UUID, Project>& projects;
    std::map<UUID, TaskRecord>& tasks;
    std::vector<Engine::Removal>& removed;
    std::vector<AgentStatus>& agents;
    std::map<UUID, Run>& runs;
    std::map<AgentKind, UsageLimit>& limits;
    UsageLedger& ledger;
    std::map<UUID, MineGroup>& groups;
    GitQueue& git;
    TimelineWriter& timeline;
    Metering& metering;
    Approvals& approvals;
    Remote& remote;
    BootClock::duration& stopGrace;

    FB_PROBE_CALL(absorb)
    FB_PROBE_CALL(add)
    FB_PROBE_CALL(attach)
    FB_PROBE_CALL(beginRun)
    FB_PROBE_CALL(blocker)
    FB_PROBE_CALL(computerName)
    FB_PROBE_CALL(current)
    FB_PROBE_CALL(decide)
    FB_PROBE_CALL(deleteTask)
    FB_PROBE_CALL(drop)
    FB_PROBE_CALL(endRun)
    FB_PROBE_CALL(finalize)
    FB_PROBE_CALL(forceStop)
    FB_PROBE_CALL(halt)
    FB_PROBE_CALL(inconsistency)
    FB_PROBE_CALL(ingest)
    FB_PROBE_CALL(join)
    FB_PROBE_CALL(move)
    FB_PROBE_CALL(nextTurn)
    FB_PROBE_CALL(note)
    FB_PROBE_CALL(now)
    FB_PROBE_CALL(objectFolder)
    FB_PROBE_CALL(prepare)
    FB_PROBE_CALL(present)
    FB_PROBE_CALL(remoteTick)
    FB_PROBE_CALL(resume)
    FB_PROBE_CALL(runOf)
    FB_PROBE_CALL(save)
    FB_PROBE_CALL(schedule)
    FB_PROBE_CALL(serveModel)
    FB_PROBE_CALL(sessionOf)
    FB_PROBE_CALL(settle)
    FB_PROBE_CALL(stop)
    FB_PROBE_CALL(switchAgent)
    FB_PROBE_CALL(tick)
    FB_PROBE_CALL(turnEnded)
    FB_PROBE_CALL(verify)
};

#undef FB_PROBE_CALL

} // namespace fb
