#pragma once
// A task that runs on a stand-in agent session: the test hands the engine the session's events itself and
// sees every answer the engine gives the agent.

#include "EngineFixture.hpp"

#include "FBCore/HostError.hpp"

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
    /// A task in `running` in a real project, its turn begun at the fixture's clock; the queue is paused so
    /// that nothing else starts it.
    void SetUp() override {
        EngineFixture::SetUp();
        UUID project = addProject(makeRepo("repo"));
        made(CommandOp{CommandOp::setQueuePaused{true}});
        id = made(CommandOp{CommandOp::createTask{newTask(project, "Tidy the README")}});
        on([&] {
            TaskRecord task = inside().tasks.at(id);
            task.state = TaskState::running;
            task.worktree = worktree;
            task.turns = 1;
            task.queued.clear();
            inside().save(task);
            generation = inside().beginRun(id);
            inside().join(id, session);
            return 0;
        });
    }

    /// Hands one event of the task's session to the engine and waits until it is taken in.
    void feed(AgentEvent::Cases event, std::optional<UUID> from = {}) {
        run(inside().absorb(id, from.value_or(generation), AgentEvent{std::move(event)}));
    }
    /// Moves the fixture's clock on the engine's thread, where the engine reads it.
    void advance(double seconds) {
        on([&] {
            clock = clock.adding(seconds);
            return 0;
        });
    }
    /// Changes the task as another part of the engine would between events, through its `save`.
    void edit(const std::function<void(TaskRecord&)>& change) {
        TaskRecord task = taskOf(id);
        change(task);
        on([&] { return inside().save(task); });
    }
    LiveState liveOf() {
        return on([&] { return inside().runs.count(id) ? inside().runs.at(id).live : LiveState{}; });
    }
    std::map<std::string, TimelineItem> openOf() {
        return on([&] {
            return inside().runs.count(id) ? inside().runs.at(id).open
                                           : std::map<std::string, TimelineItem>{};
        });
    }

    const std::string worktree = "/tmp/fern-worktree";
    UUID generation;
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    UUID id;
};

} // namespace fb::test
