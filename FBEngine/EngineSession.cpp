// Opening a task's agent session once the budget road lets it (the launch record, the start of the agent),
// replacing a live session by one of another agent inside the same run, and the event pump that hands the
// session's events to the engine one at a time.

#include "FBEngine/EngineInternals.hpp"
#include "FBEngine/EventIntake.hpp"

#include "FBAgents/AgentDiscovery.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Subprocess.hpp"

#include <algorithm>
#include <exception>

namespace fb {

namespace {

constexpr double smallestSpendLimit = 0.01;
/// At most this many waiting events are taken in at once, in one transaction.
constexpr int pumpBatch = 32;

} // namespace

std::string Engine::agentHome() const {
    return (options.directory / "agents").string();
}

asio::awaitable<void> Engine::openSession(UUID id, UUID generation) {
    if (sessionOf(id) || !tasks.contains(id)) co_return;
    bool open = co_await budgets.mayOpen(id, generation);
    if (!open) co_return;

    const TaskRecord task = tasks.at(id);
    auto statusOf = [&] {
        return std::find_if(agents.begin(), agents.end(),
                            [&](const AgentStatus& entry) { return entry.kind == task.agent; });
    };
    auto status = statusOf();
    if (status == agents.end()) throw HostError(std::string(label(task.agent)) + " is not available.");
    // A check that ran late on a busy machine is no verdict: the agent is checked again for this start.
    if (auto name = executableName(task.agent); name && status->problem == Agents::tookTooLong(*name)) {
        co_await recheckAgent(task.agent);
        if (!isStarting(id, generation)) co_return;
        status = statusOf();
        if (status == agents.end()) throw HostError(std::string(label(task.agent)) + " is not available.");
    }
    if (status->problem) throw HostError(*status->problem);

    AgentConfig config = settings.config(task.agent);
    bool caged = onCagedWork(task);
    // An agent that cannot be kept from the configuration that work could have planted waits for the user.
    if (caged && !keepsOutWorktreeSettings(task.agent))
        throw HostError(
            std::string(label(task.agent)) +
            " does not start on this worktree until you accept the work a confined agent wrote in "
            "it: it would load settings from that work that can run programs with your rights.");
    move(id, TaskState::starting, "Starting " + std::string(label(task.agent)));
    AgentLaunch launch = launchFor(task, *status, config);
    launch.cagedWork = caged;
    if (caged)
        note(id,
             "This worktree holds work a confined agent wrote that you have not accepted, so " +
                 std::string(label(task.agent)) +
                 " starts without the worktree's own settings and MCP servers, and every command it runs "
                 "waits for your decision.",
             ItemKind::system, ItemStatus::info);
    // Recorded before it starts: whatever it writes in the worktree is a confined agent's work from here on.
    if (isConfined(task.agent) && task.access != AccessMode::readOnly) markCaged(id, {task.agent});
    co_await serveModel(task, config, launch);
    if (!isStarting(id, generation)) {
        co_await models.release(id);
        co_return;
    }
    std::shared_ptr<AgentSession> session = co_await startSession(id, generation, std::move(launch));
    if (session) attach(id, generation, std::move(session));
}

bool Engine::holdsCagedWork(const TaskRecord& task) const {
    auto marked = [this](const UUID& id) {
        auto found = cagedWork.find(id);
        return found != cagedWork.end() && !found->second.empty();
    };
    if (marked(task.id)) return true;
    // The lead and the foreman work on their group's branch, where the miners' work arrives while their
    // sessions live: confined miners that write make it such work from the start.
    if (!task.group || !task.seat) return false;
    auto group = groups.find(*task.group);
    if (group == groups.end()) return false;
    const MineGroup& seats = group->second;
    bool onBranch = std::any_of(seats.seats.begin(), seats.seats.end(), [&](const MineSeat& seat) {
        return seat.id == *task.seat && seat.role != MineRole::miner;
    });
    if (!onBranch) return false;
    std::vector<UUID> members = seats.taskIDs();
    return std::any_of(members.begin(), members.end(), marked) ||
           (seats.access != AccessMode::readOnly &&
            std::any_of(seats.seats.begin(), seats.seats.end(), [](const MineSeat& seat) {
                return seat.role == MineRole::miner && isConfined(seat.agent);
            }));
}

bool Engine::onCagedWork(const TaskRecord& task) const {
    return !isConfined(task.agent) && holdsCagedWork(task);
}

bool Engine::sandboxed(const TaskRecord& task, AgentKind agent) const {
    // A confined agent runs caged, and so do checks of work one wrote.
    return isConfined(agent) || holdsCagedWork(task);
}

bool Engine::keepsOutWorktreeSettings(AgentKind agent) {
    return agent == AgentKind::claude || agent == AgentKind::codex || agent == AgentKind::mock;
}

AgentLaunch Engine::launchFor(const TaskRecord& task, const AgentStatus& status,
                              const AgentConfig& config) const {
    AgentLaunch launch;
    launch.kind = task.agent;
    launch.executable = status.path.value_or("");
    launch.extraArgs = config.extraArgs;
    launch.environment = Subprocess::baseEnvironment(config.environment);
    launch.directory = task.worktree;
    launch.model = task.model;
    launch.access = task.access;
    launch.resume = task.sessionID;
    launch.effort = task.effort.value_or(config.effort);
    if (auto project = projects.find(task.projectID); project != projects.end())
        launch.check = project->second.testCommand;
    if (task.spend && task.paidModel()) launch.spendLimit = task.spend->remaining();
    if (isConfined(task.agent)) {
        launch.home = taskHome(task.id);
        launch.dataDirectory = options.directory.string();
        launch.branch = task.branch;
        for (const std::string& entry : config.hosts) {
            if (std::optional<std::string> host = AgentConfig::host(entry)) launch.hosts.push_back(*host);
        }
        launch.autoAllow = task.agent == AgentKind::opencode && config.autoAllow;
    }
    if (task.agent == AgentKind::dsh && task.output) {
        launch.outputAnswers = task.output->answers;
        launch.outputCarried = task.output->carried;
    }
    return launch;
}

asio::awaitable<std::shared_ptr<AgentSession>> Engine::startSession(UUID id, UUID generation,
                                                                    AgentLaunch launch) {
    std::shared_ptr<AgentSession> session;
    std::exception_ptr failure;
    try {
        session = co_await options.launch(launch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !launch.resume.empty()) {
        // The agent's earlier session could not be continued: start a new one in the same worktree, whose
        // budgets count from what the task has used so far.
        launch.resume.clear();
        if (auto found = tasks.find(id); found != tasks.end()) {
            TaskRecord& record = found->second;
            if (launch.outputAnswers && record.output) {
                record.output->carried = record.output->used;
                launch.outputCarried = record.output->carried;
            }
            if (launch.spendLimit && record.spend) {
                record.spend->carried = record.spend->spent;
                double left = std::max(0.0, record.spend->limit - record.spend->spent);
                launch.spendLimit = left <= smallestSpendLimit ? smallestSpendLimit : left;
            }
        }
        failure = nullptr;
        try {
            session = co_await options.launch(launch);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && isStarting(id, generation)) {
            tasks.at(id).sessionID.clear();
            note(id,
                 "The earlier agent session could not be reopened, so a new one was started in the same "
                 "worktree.",
                 ItemKind::system, ItemStatus::info);
        }
    }
    if (failure) {
        co_await models.release(id);
        std::rethrow_exception(failure);
    }
    if (!isStarting(id, generation)) {
        co_await session->shutdown();
        co_await models.release(id);
        co_return nullptr;
    }
    co_return session;
}

asio::awaitable<void> Engine::switchAgent(UUID id, TaskRecord to) {
    std::optional<Run> old = endRun(id);
    // Every continuation of the old session stops at its next generation check.
    UUID generation = beginRun(id);
    if (old) closeOpenItems(std::move(old->open), ItemStatus::failed);
    if (auto found = tasks.find(id); found != tasks.end() && found->second.approval &&
                                     found->second.approval->state == ApprovalState::pending) {
        found->second.approval->state = ApprovalState::invalidated;
    }
    move(id, TaskState::starting, "Switching to " + std::string(label(to.agent)));
    if (old && old->session) {
        co_await old->session->agent->shutdown();
        co_await tidyWorktree(id, old->session->kind);
    }
    // A local model the old agent used must not stay held by the task; the new session acquires its own.
    co_await models.release(id);

    std::optional<std::string> failure;
    if (isStarting(id, generation)) {
        try {
            co_await openSession(id, generation);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!failure && isStarting(id, generation)) {
        try {
            co_await nextTurn(id, generation);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (failure && current(id, generation)) co_await halt(id, TaskState::failed, std::move(*failure));
}

void Engine::attach(const UUID& id, const UUID& generation, std::shared_ptr<AgentSession> session) {
    join(id, session);
    std::erase_if(pumps->sessions, [](const std::weak_ptr<AgentSession>& entry) { return entry.expired(); });
    pumps->sessions.push_back(session);
    spawn(pump(pumps, std::move(session), id, generation));
}

asio::awaitable<void> Engine::pump(std::weak_ptr<Pumps> engine, std::shared_ptr<AgentSession> session,
                                   UUID task, UUID generation) {
    // One event at a time: the next is read only once the engine has taken the last one in.
    AsyncQueue<AgentEvent>& queue = session->events();
    std::optional<AgentEvent> held;
    for (;;) {
        std::optional<AgentEvent> event = std::move(held);
        held.reset();
        if (!event) {
            std::optional<AgentEvent> next = co_await queue.next();
            if (!next) break;
            event = std::move(next);
        }
        // Without an engine the events have nowhere to go; the stream is still read to its end.
        if (engine.expired()) continue;
        if (intake(*event) == EventIntake::awaitsOthers) {
            co_await ingest(task, generation, std::move(*event));
            continue;
        }
        // Events already waiting behind it are taken in with it, in one write, up to a bound that keeps
        // the engine answering requests in between, and only until one of them starts other work.
        try {
            timeline.batch([&] {
                const std::uint64_t before = spawned;
                ingestNow(task, generation, std::move(*event));
                for (int taken = 1; taken < pumpBatch && spawned == before; ++taken) {
                    held = queue.tryNext();
                    if (!held || intake(*held) == EventIntake::awaitsOthers) break;
                    ingestNow(task, generation, std::move(*held));
                    held.reset();
                }
            });
        } catch (const std::exception& error) {
            log(std::string("could not save agent events: ") + error.what());
        }
        // Work those events started, and requests that came meanwhile, go before the next event.
        if (held) {
            auto here = executor();
            co_await asio::post(here, asio::use_awaitable);
        }
    }
}

Engine::Pumps::~Pumps() {
    for (const std::weak_ptr<AgentSession>& entry : sessions) {
        if (std::shared_ptr<AgentSession> session = entry.lock()) session->events().finish();
    }
}

} // namespace fb
