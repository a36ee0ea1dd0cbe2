#pragma once
// An engine with a project, tasks stored as an earlier run of it left them, agents whose checks the test
// decides, and live sessions of a session that only counts what the engine asks of it: for budgets, metering,
// hand-off and switch back.

#include "EngineFixture.hpp"

#include "FBStore/Store.hpp"

#include "FBCore/AsyncQueue.hpp"
#include "FBCore/HostError.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>

namespace fb::test {

class FakeSession : public AgentSession {
public:
    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return std::nullopt; }
    asio::awaitable<void> send(std::string message) override {
        sent.push_back(std::move(message));
        co_return;
    }
    asio::awaitable<void> decide(std::string, bool) override { co_return; }
    asio::awaitable<void> interrupt() override {
        ++interrupts;
        if (refuses) throw HostError("No turn is in progress");
        co_return;
    }
    asio::awaitable<void> shutdown() override {
        ++shutdowns;
        queue.finish();
        co_return;
    }

    // Touched on the engine's thread only.
    bool refuses = false;
    int interrupts = 0;
    int shutdowns = 0;
    std::vector<std::string> sent;
    AsyncQueue<AgentEvent> queue;
};

/// An agent's allowance as it reports it at `at`: its 5-hour window half used, its 7-day window at `used`
/// percent.
inline UsageLimit weeklyLimit(double used, Date at, bool reached = false) {
    UsageLimit limit;
    limit.reached = reached;
    limit.usedPercent = static_cast<std::int64_t>(used);
    limit.resetsAt = at.adding(3 * 86400);
    limit.window = "weekly";
    limit.observedAt = at;
    limit.windows = {UsageWindow{"5h", "5-hour", 50, at.adding(3600), 300},
                     UsageWindow{"7d", "7-day", used, at.adding(3 * 86400), 10080}};
    return limit;
}

/// A card waiting for the user's answer.
inline Approval pendingCard() {
    Approval card;
    card.id = UUID::random();
    card.state = ApprovalState::pending;
    return card;
}

class BudgetFixture : public EngineFixture {
protected:
    void SetUp() override {
        // Every agent is found, but those `available` leaves out.
        probe = [this](AgentKind kind, const AgentConfig&) {
            AgentStatus status;
            status.kind = kind;
            std::lock_guard lock(agentsMutex);
            if (auto problem = problems.find(kind); problem != problems.end())
                status.problem = problem->second;
            return status;
        };
        EngineFixture::SetUp();
        repo = makeRepo("repo");
        project = addProject(repo);
    }

    TaskRecord makeTask(AgentKind agent, std::string model, TaskState state = TaskState::running) {
        auto task = TaskRecord::make(UUID::random(), project, TaskKind::agent, "Task", "Do the thing", agent,
                                     std::move(model), AccessMode::supervised, clock);
        task.state = state;
        return task;
    }
    /// Stores the record as an earlier run of the engine left it, then opens the engine again: runs that were
    /// live end as a quit ends them. A record that takes a slot (running, starting...) is stored as queued:
    /// `goLive` moves it to running.
    UUID put(TaskRecord task) {
        if (occupiesSlot(task.state)) task.state = TaskState::queued;
        storeRecords([&](Store& store) { store.save(task); });
        return task.id;
    }
    /// Gives the task a current run with a live session on `agent`, counted on that agent's meter.
    std::shared_ptr<FakeSession> goLive(const UUID& id, AgentKind agent) {
        auto session = std::make_shared<FakeSession>();
        EngineFixture::goLive(id, session, agent);
        return session;
    }
    /// Makes these agents available and every other one "not available", as the next check of the agents
    /// finds them.
    void available(std::initializer_list<AgentKind> kinds) {
        {
            std::lock_guard lock(agentsMutex);
            problems.clear();
            for (AgentKind kind : allCases<AgentKind>())
                problems[kind] = std::string(label(kind)) + " is not available.";
            for (AgentKind kind : kinds)
                problems.erase(kind);
        }
        made(CommandOp{CommandOp::refreshAgents{}});
    }
    /// The agent's next check finds `problem`.
    void troubled(AgentKind kind, const std::string& problem) {
        {
            std::lock_guard lock(agentsMutex);
            problems[kind] = problem;
        }
        made(CommandOp{CommandOp::refreshAgents{}});
    }
    /// Hands a metering report to the engine as the task's live session does.
    void report(const UUID& id, AgentEvent event) {
        UUID generation = generationOf(id);
        run(inside().deliver(id, generation, std::move(event)));
    }
    std::int64_t storeVersion() {
        return on([&] { return inside().stored().version(); });
    }
    std::string textOfLast(const UUID& id, ItemKind kind) {
        auto items = itemsOf(id);
        for (auto item = items.rbegin(); item != items.rend(); ++item)
            if (item->kind == kind) return item->text;
        return "";
    }

    std::filesystem::path repo;
    UUID project;

private:
    std::mutex agentsMutex;
    /// What the agents' checks find wrong, by agent; none for an agent that is fine.
    std::map<AgentKind, std::string> problems;
};

} // namespace fb::test
