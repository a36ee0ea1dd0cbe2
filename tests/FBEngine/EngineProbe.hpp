#pragma once
// The tests' and benchmarks' named ways into an engine behind an `EngineFront`, for what no command, setting
// or stored record reaches: standing in for a launched agent session and for the engine's timers, reading
// what no sync shows, holding the moment between two steps, and the few faults whose guards are tested. Call
// them on the engine's thread, as the engine's own files do. Tests set records through commands, stored
// settings and the store, and read them through sync.

#include "FBEngine/Engine.hpp"
#include "FBEngine/EngineInternals.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fb {

struct EngineProbe {
    explicit EngineProbe(EngineFront& front) : EngineProbe(*front.engine) {}
    explicit EngineProbe(Engine& engine) : engine(engine) {}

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
    /// The store the engine writes, to read its rows back (and only to read them: the engine alone writes).
    class StoredRows {
    public:
        explicit StoredRows(Store& store) : store(store) {}
        const UUID& epoch() const { return store.epoch(); }
        std::int64_t version() const { return store.version(); }
        HostSettings settings() const { return store.settings(); }
        std::map<std::string, UsageLimit> limits() const { return store.limits(); }
        std::vector<Project> projects() const { return store.projects(); }
        std::vector<TaskRecord> tasks() const { return store.tasks(); }
        std::vector<MineGroup> groups() const { return store.groups(); }
        std::vector<PairedDevice> devices() const { return store.devices(); }
        std::vector<TimelineItem> items(const UUID& task, std::int64_t before, std::int64_t limit) const {
            return store.items(task, before, limit);
        }
        std::int64_t itemCount(const UUID& task) const { return store.itemCount(task); }

    private:
        Store& store;
    };
    StoredRows stored() const { return StoredRows(engine.store); }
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

    // ---- moments between two steps, which no outside party can hold still

    /// The agent's process ended and the engine has yet to end the run (as while `exited` awaits): the run
    /// stays, without its session.
    void sessionEnded(const UUID& task) { engine.drop(task); }
    /// The tick's expiry of a card it read before awaiting other tasks: meanwhile the card may have been
    /// decided, or its task moved on.
    asio::awaitable<void> lateExpiry(UUID task, Approval card) {
        return engine.settle(task, std::move(card), ApprovalState::expired, std::nullopt);
    }
    /// The save of the run `generation` going on to its checks after that run has ended.
    asio::awaitable<void> checksOf(UUID task, UUID generation) { return engine.verify(task, generation); }
    /// The next turn of the run `generation`, as a launch or a turn's end goes on to it, perhaps after the
    /// run was replaced: the next queued message goes to the agent, or the result is saved.
    asio::awaitable<void> turnAfter(UUID task, UUID generation) { return engine.nextTurn(task, generation); }
    /// Ends the task's run as a hand-off or a timer that outlived it does: the final state, its note and the
    /// session's end; the store's refusal is returned.
    asio::awaitable<std::optional<std::string>> endRunAs(UUID task, TaskState to, std::string note) {
        return engine.halt(task, to, std::move(note));
    }
    /// The branch, worktree and base commit a launch of `task` in `project` makes; throws its refusal (one
    /// the scheduler keeps from ever reaching a task, too).
    asio::awaitable<Engine::Prepared> attemptOf(TaskRecord task, Project project) {
        return engine.prepare(std::move(task), std::move(project));
    }

    // ---- faults, for the guards against them: states no command, agent event or restart makes

    /// Writes the task's record through the engine's own `save` (a pending card of an earlier epoch or
    /// attempt, a decided card on a task still waiting, a run whose task has stopped).
    void overwrite(TaskRecord task) { engine.save(std::move(task)); }
    /// Gives the task's run a second session without ending the one it holds.
    void joinAgain(const UUID& task, std::shared_ptr<AgentSession> session) {
        engine.join(task, std::move(session));
    }
    /// A device paired while a phone waits in the pairing window, which only that window could pair.
    void pairedMeanwhile(PairedDevice device) { engine.remote.devices[device.id] = std::move(device); }

private:
    Engine& engine;
};

} // namespace fb
