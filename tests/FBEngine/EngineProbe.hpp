#pragma once
// The tests' and benchmarks' named ways into an engine behind an `EngineFront`, for what no command, setting
// or stored record reaches: standing in for a launched agent session and for the engine's timers, and reading
// what no sync shows. Call them on the engine's thread, as the engine's own files do. Tests set records
// through commands, stored settings and the store, and read them through sync.

#include "FBEngine/Engine.hpp"
#include "FBEngine/EngineInternals.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace fb {

struct EngineProbe {
    explicit EngineProbe(EngineFront& front) : EngineProbe(*front.engine) {}
    explicit EngineProbe(Engine& engine)
        : store(engine.store), settings(engine.settings), projects(engine.projects), tasks(engine.tasks),
          removed(engine.removed), agents(engine.agents), runs(engine.runs), limits(engine.limits),
          ledger(engine.ledger), groups(engine.groups), git(engine.git), metering(engine.metering),
          remote(engine.remote), engine(engine) {}

    // ---- standing in for a launch and its agent session

    /// How the events of a session given to `opened` reach the engine.
    enum class Events { delivered, pumped };
    /// Stands in for a launch that opened `session` for the task: a task that is not working yet moves to
    /// running (on `worktree` when one is given) with its first turn begun; any run it had ends, and a new
    /// one holds the session, counted on the agent's usage meter. With `delivered` the test hands the
    /// session's events over with `deliver`; with `pumped` the engine reads them from the session's queue.
    /// The new run's generation.
    UUID opened(const UUID& task, std::shared_ptr<AgentSession> session,
                std::optional<std::string> worktree = std::nullopt, Events events = Events::delivered) {
        if (!occupiesSlot(engine.tasks.at(task).state)) {
            engine.move(task, TaskState::running, "Working", std::nullopt, [&](TaskRecord& record) {
                if (worktree) record.worktree = *worktree;
                record.turns = std::max<std::int64_t>(record.turns, 1);
                record.queued.clear();
            });
        }
        engine.endRun(task);
        UUID generation = engine.beginRun(task);
        if (events == Events::pumped)
            engine.attach(task, generation, std::move(session));
        else
            engine.join(task, std::move(session));
        return generation;
    }
    /// Hands the engine one event of the run `generation` as the session's pump does; done once it is taken
    /// in.
    asio::awaitable<void> deliver(UUID task, UUID generation, AgentEvent event) {
        return engine.absorb(task, generation, std::move(event));
    }

    // ---- standing in for the engine's timers

    /// The engine's periodic step at `now`.
    asio::awaitable<void> tick(Date now) { return engine.tick(now); }
    /// The stop's grace for the run `generation` ran out before its agent confirmed.
    asio::awaitable<void> graceOver(UUID task, UUID generation) { return engine.forceStop(task, generation); }

    // ---- reading what no sync shows

    /// The task's live run as the run table holds it: its session, open items, live text, approval token,
    /// waiting requests and check job.
    std::optional<Run> run(const UUID& task) const {
        const Run* found = engine.runOf(task);
        return found ? std::optional<Run>(*found) : std::nullopt;
    }
    /// The store the engine writes, to read its rows back.
    Store& stored() { return engine.store; }
    /// The usage meters of the agents' sessions.
    const UsageLedger& meters() const { return engine.ledger; }
    /// The usage limit the engine holds for the agent, if it has met one.
    std::optional<UsageLimit> limit(AgentKind agent) const {
        auto found = engine.limits.find(agent);
        return found == engine.limits.end() ? std::nullopt : std::optional<UsageLimit>(found->second);
    }
    /// What of the engine's per-task state outlives its run; empty when nothing does.
    std::string inconsistency() const { return engine.inconsistency(); }

    // ---- the engine's parts, each through its own interface

    /// The Git queue, which tests hold to see what waits for it.
    GitQueue& gitQueue() { return engine.git; }
    /// Remote control: phone access and its connections.
    Remote& remoteControl() { return engine.remote; }

    // ---- OLD: every use below goes; a test that still needs one names a step above instead.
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
    Metering& metering;
    Remote& remote;
#define FB_PROBE_CALL(name)                                                                                  \
    template <class... Arguments> decltype(auto) name(Arguments&&... arguments) {                            \
        return engine.name(std::forward<Arguments>(arguments)...);                                           \
    }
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
    FB_PROBE_CALL(turnEnded)
    FB_PROBE_CALL(verify)
    FB_PROBE_CALL(now)
    FB_PROBE_CALL(resume)
    FB_PROBE_CALL(serveModel)
#undef FB_PROBE_CALL
    // ---- END OLD

    // ---- NEW, per group (each helper adds only in its own section; the lead folds them together)
    // group A
    /// The next turn of the run `generation`, as a launch or a turn's end goes on to it, perhaps after the
    /// run was replaced: the next queued message goes to the agent, or the result is saved.
    asio::awaitable<void> turnAfter(UUID task, UUID generation) {
        return engine.nextTurn(task, generation);
    }
    /// Ends the task's run as a hand-off or a timer that outlived it does: the final state, its note and the
    /// session's end; the store's refusal is returned.
    asio::awaitable<std::optional<std::string>> endRunAs(UUID task, TaskState to, std::string note) {
        return engine.halt(task, to, std::move(note));
    }
    /// Takes the session out of the task's run, as the end of its agent's process does before the engine
    /// decides what follows: the task stays working without a session.
    void sessionGone(const UUID& task) {
        engine.drop(task);
    }
    /// The branch, worktree and base commit a launch of `task` in `project` makes; throws its refusal.
    asio::awaitable<Engine::Prepared> attemptOf(TaskRecord task, Project project) {
        return engine.prepare(std::move(task), std::move(project));
    }

    // group B
    // (none yet)

    // group C
    // (none yet)

    // group D
    // (none yet)

    // group E
    // (none yet)

    // group F
    // (none yet)

    // group G
    // (none yet)

private:
    Engine& engine;
};

} // namespace fb
