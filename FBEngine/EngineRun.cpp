// The table of live runs: beginning and ending a run, taking its session out, and the rule that no per-task
// state outlives its run.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Assert.hpp"

#include <algorithm>

namespace fb {

// Keeps one table entry per live task and hands out pointers into it, so a lookup result holds
// only until that entry is erased. beginRun stamps an entry with a fresh generation, join puts an
// agent session into it, drop takes out just the session, and endRun removes the whole entry.
// Joining and leaving also update the usage ledger, so session and meter change together. The
// consistency check compares these tables with the task records and returns the first mismatch as
// text.
Run* Engine::runOf(const UUID& task) {
    FB_ASSERT(onEngineThread());
    auto found = runs.find(task);
    return found == runs.end() ? nullptr : &found->second;
}

const Run* Engine::runOf(const UUID& task) const {
    FB_ASSERT(onEngineThread());
    auto found = runs.find(task);
    return found == runs.end() ? nullptr : &found->second;
}

std::optional<UUID> Engine::generationOf(const UUID& task) const {
    const Run* run = runOf(task);
    return run ? std::optional<UUID>(run->generation) : std::nullopt;
}

// Null covers two cases: the task has no run, or its run has no session at the moment.
Run::Session* Engine::sessionOf(const UUID& task) {
    Run* run = runOf(task);
    return run && run->session ? &*run->session : nullptr;
}

// The task must not have a run yet. A replacement goes through endRun first, as in switchAgent, so
// that the old session leaves the ledger.
UUID Engine::beginRun(const UUID& task) {
    FB_ASSERT(onEngineThread());
    FB_ASSERT(!runs.contains(task));
    Run run;
    run.generation = UUID::random();
    runs.insert_or_assign(task, run);
    return run.generation;
}

// Extracting the entry ends the run before its session leaves the ledger and its check is
// cancelled. The agent is not shut down here: the caller receives the session and has to do that.
std::optional<Run> Engine::endRun(const UUID& task) {
    FB_ASSERT(onEngineThread());
    auto node = runs.extract(task);
    if (!node) return std::nullopt;
    Run run = std::move(node.mapped());
    if (run.session) ledger.leave(task, run.session->kind, run.session->consumed, now());
    if (run.check) run.check->cancel();
    return run;
}

// The run keeps its entry and generation, and only its session goes to the caller.
std::optional<Run::Session> Engine::drop(const UUID& task) {
    Run* run = runOf(task);
    if (!run || !run->session) return std::nullopt;
    Run::Session session = std::move(*run->session);
    run->session.reset();
    ledger.leave(task, session.kind, session.consumed, now());
    return session;
}

// Needs both a run and a task record, because at() throws without them.
Run::Session& Engine::join(const UUID& task, std::shared_ptr<AgentSession> agent) {
    Run& run = runs.at(task);
    const TaskRecord& record = tasks.at(task);
    Run::Session session;
    session.agent = std::move(agent);
    session.kind = record.agent;
    session.turnStarted = now();
    // A resumed agent session may go on counting from its last report.
    if (record.usage) session.lastReport = UsageLedger::weight(*record.usage);
    run.session = std::move(session);
    // The count starts at 0 like the session's own total, under the same kind that endRun and drop
    // later pass when it leaves.
    ledger.join(task, record.agent, 0, now());
    return *run.session;
}

std::string Engine::inconsistency() const {
    for (const auto& [id, run] : runs) {
        auto task = tasks.find(id);
        if (task == tasks.end()) return "a run of the deleted task " + id.string();
        if (!occupiesSlot(task->second.state))
            return "a run of task " + task->second.shortID() + ", which is " +
                   std::string(rawValue(task->second.state));
        const std::optional<Approval>& card = task->second.approval;
        if (run.token && (!card || card->id != run.token->card || card->state != ApprovalState::pending))
            return "an approval token of task " + task->second.shortID() + " without its pending card";
        if (!run.session && !run.backlog.empty())
            return "approval requests of task " + task->second.shortID() + " without a session";
    }
    // The kind must match too: a mark left on the old agent's meter after a switch is reported
    // even though the task has a session.
    for (const auto& [kind, meter] : ledger.meters) {
        for (const auto& [id, mark] : meter.marks) {
            const Run* run = runOf(id);
            if (!run || !run->session || run->session->kind != kind)
                return "a usage meter counting task " + id.string() + " without its session";
        }
    }
    for (const std::string& found : {versions.projects.mismatch(projects), versions.tasks.mismatch(tasks),
                                     versions.groups.mismatch(groups)})
        if (!found.empty()) return found;
    // Equal versions pass, so 3, 5, 5, 9 is in order and 5, 3 is not. The binary search in
    // syncView depends on this.
    if (!std::is_sorted(removed.begin(), removed.end(),
                        [](const Removal& a, const Removal& b) { return a.version < b.version; }))
        return "deletions out of the order of their versions";
    return "";
}

} // namespace fb
