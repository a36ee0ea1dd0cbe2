#pragma once
// A task that runs on a stand-in agent session: the test hands the engine the session's events itself and
// sees every answer the engine gives the agent.

#include "EngineFixture.hpp"

#include "FBCore/HostError.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fb::test {

/// An agent session that records what the engine asks of it; its event queue stays unused.
class RecordingSession : public AgentSession {
public:
    AsyncQueue<AgentEvent>& events() override { return queue; }
    std::optional<std::int32_t> processID() const override { return std::nullopt; }
    asio::awaitable<void> send(std::string) override { co_return; }
    asio::awaitable<void> decide(std::string token, bool allow) override {
        answers.emplace_back(std::move(token), allow);
        if (refusal) throw HostError(*refusal);
        co_return;
    }
    asio::awaitable<void> interrupt() override { co_return; }
    asio::awaitable<void> shutdown() override { co_return; }

    /// Every approval answer, in order: the token and allow.
    std::vector<std::pair<std::string, bool>> answers;
    /// When set, `decide` records the answer and then fails with this sentence.
    std::optional<std::string> refusal;

private:
    AsyncQueue<AgentEvent> queue;
};

class LiveTaskFixture : public EngineFixture {
protected:
    /// A task in `running` in a real project, on the recording session as a launch would have opened it, its
    /// turn begun at the fixture's clock; the queue is paused so that nothing else starts it. A stop waits
    /// for the agent's confirmation, which the test hands over, however slow the machine.
    void SetUp() override {
        stopGrace = std::chrono::hours(1);
        EngineFixture::SetUp();
        UUID project = addProject(makeRepo("repo"));
        made(CommandOp{CommandOp::setQueuePaused{true}});
        id = made(CommandOp{CommandOp::createTask{newTask(project, "Tidy the README")}});
        generation = on([&] { return inside().opened(id, session, worktree); });
    }

    /// Hands one event of the task's session to the engine and waits until it is taken in.
    void feed(AgentEvent::Cases event, std::optional<UUID> from = {}) {
        run(inside().deliver(id, from.value_or(generation), AgentEvent{std::move(event)}));
    }
    /// Moves the fixture's clock on the engine's thread, where the engine reads it.
    void advance(double seconds) {
        on([&] {
            clock = clock.adding(seconds);
            return 0;
        });
    }
    /// The task's run as the engine holds it, if it has one.
    std::optional<fb::Run> liveRun() {
        return on([&] { return inside().run(id); });
    }
    bool hasSession() {
        std::optional<fb::Run> live = liveRun();
        return live && live->session;
    }
    /// The requests waiting behind the shown card; the task must have a run.
    std::vector<NativeApproval> backlog() { return liveRun().value().backlog; }
    LiveState liveOf() {
        std::optional<fb::Run> live = liveRun();
        return live ? live->live : LiveState{};
    }
    std::map<std::string, TimelineItem> openOf() {
        std::optional<fb::Run> live = liveRun();
        return live ? live->open : std::map<std::string, TimelineItem>{};
    }

    const std::string worktree = "/tmp/fern-worktree";
    UUID generation;
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    UUID id;
};

} // namespace fb::test
