#pragma once
// The tests' and benchmarks' named way to the engine behind an `EngineFront`: the run pipeline's steps that
// a test drives one at a time, and what the run table holds. Use it on the engine's thread only, as the
// engine's own files do. Tests set records through commands, stored settings and `save`, and read them
// through sync.

#include "FBEngine/Engine.hpp"
#include "FBEngine/EngineInternals.hpp"

#include <utility>

namespace fb {

/// Calls the engine's private member function of the same name.
#define FB_PROBE_CALL(name)                                                                                  \
    template <class... Arguments> decltype(auto) name(Arguments&&... arguments) {                            \
        return engine.name(std::forward<Arguments>(arguments)...);                                           \
    }

struct EngineProbe {
    explicit EngineProbe(EngineFront& front) : EngineProbe(*front.engine) {}
    explicit EngineProbe(Engine& engine)
        : engine(engine), store(engine.store), settings(engine.settings), projects(engine.projects),
          tasks(engine.tasks), removed(engine.removed), agents(engine.agents), runs(engine.runs),
          limits(engine.limits), ledger(engine.ledger), groups(engine.groups), git(engine.git),
          metering(engine.metering), remote(engine.remote), stopGrace(engine.stopGrace) {}

    Engine& engine;
    // The stored records as the engine holds them, for what sync does not show (the store's own rows).
    Store& store;
    HostSettings& settings;
    std::map<UUID, Project>& projects;
    std::map<UUID, TaskRecord>& tasks;
    std::vector<Engine::Removal>& removed;
    std::vector<AgentStatus>& agents;
    /// The run table: live sessions, open items, approval tokens, check jobs.
    std::map<UUID, Run>& runs;
    std::map<AgentKind, UsageLimit>& limits;
    UsageLedger& ledger;
    std::map<UUID, MineGroup>& groups;
    /// The Git queue, which tests hold to see what waits for it.
    GitQueue& git;
    Metering& metering;
    /// Remote control: phone access and its connections.
    Remote& remote;
    BootClock::duration& stopGrace;

    // ---- the run pipeline and its bookkeeping
    FB_PROBE_CALL(absorb)
    FB_PROBE_CALL(add)
    FB_PROBE_CALL(attach)
    FB_PROBE_CALL(beginRun)
    FB_PROBE_CALL(blocker)
    FB_PROBE_CALL(computerName)
    FB_PROBE_CALL(current)
    FB_PROBE_CALL(decide)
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
    FB_PROBE_CALL(objectFolder)
    FB_PROBE_CALL(prepare)
    FB_PROBE_CALL(present)
    FB_PROBE_CALL(remoteTick)
    FB_PROBE_CALL(runOf)
    FB_PROBE_CALL(save)
    FB_PROBE_CALL(schedule)
    FB_PROBE_CALL(sessionOf)
    FB_PROBE_CALL(settle)
    FB_PROBE_CALL(stop)
    FB_PROBE_CALL(switchAgent)
    FB_PROBE_CALL(tick)
    FB_PROBE_CALL(turnEnded)
    FB_PROBE_CALL(verify)

    // ---- only for the Mine and budget tests, until they reach their parts through the parts' views
    FB_PROBE_CALL(now)
    FB_PROBE_CALL(resume)
    FB_PROBE_CALL(serveModel)
};

#undef FB_PROBE_CALL

} // namespace fb
