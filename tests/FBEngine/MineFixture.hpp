#pragma once
// The Mine group engine over a fake of its view of the engine: the records in maps, seat tasks whose agents
// the test plays, a real repository with the group's worktree, and the engine's loop run by the test.

#include "MineGroupRequests.hpp"

#include "FBEngine/Mine.hpp"

#include "FBGit/GitQueue.hpp"

#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {

/// The engine as the Mine group engine sees it.
class FakeMineHost final : public MineHost {
public:
    const std::map<UUID, MineGroup>& groups() const override { return groupRecords; }
    const TaskRecord* task(const UUID& id) const override;
    const Project* project(const UUID& id) const override;
    const HostSettings& settings() const override { return hostSettings; }
    const std::vector<AgentStatus>& agents() const override { return agentStatuses; }
    std::vector<TimelineItem> items(const UUID& task, std::int64_t limit) override;
    Date now() const override { return clock; }
    const std::filesystem::path& dataDirectory() const override { return directory; }
    std::vector<AgentKind> cagedWork(const UUID& task) const override {
        auto found = caged.find(task);
        return found == caged.end() ? std::vector<AgentKind>{} : found->second;
    }
    asio::awaitable<void> tookIn(UUID, std::string, std::string) override { co_return; }
    asio::awaitable<void> accepted(UUID, std::string) override { co_return; }

    void saveGroup(MineGroup group) override;
    void saveTask(TaskRecord task) override { taskRecords[task.id] = std::move(task); }
    void saveProject(Project project) override { projectRecords[project.id] = std::move(project); }
    void commitGroup(MineGroup group) override;
    void writeItem(TimelineItem item) override { timeline[item.taskID].push_back(std::move(item)); }
    void removeGroup(const MineGroup& group) override;

    /// Queues the message as the engine does: the task's agent takes it up on its next turn.
    void sendMessage(const UUID& task, const std::string& text) override;
    void schedule() override { schedules += 1; }
    asio::awaitable<std::optional<std::string>> stop(UUID task) override;
    asio::awaitable<void> resume(UUID task) override;

    GitQueue& git() override { return gitQueue; }
    void spawn(asio::awaitable<void> op) override { spawned.push_back(std::move(op)); }

    std::map<UUID, MineGroup> groupRecords;
    std::map<UUID, TaskRecord> taskRecords;
    std::map<UUID, Project> projectRecords;
    std::map<UUID, std::vector<TimelineItem>> timeline;
    HostSettings hostSettings;
    std::vector<AgentStatus> agentStatuses;
    Date clock = Date::fromUnixSeconds(1'800'000'000);
    std::filesystem::path directory;
    /// The confined agents whose work each task's worktree holds.
    std::map<UUID, std::vector<AgentKind>> caged;
    /// The store refuses every change the user asks for, as on a full disk.
    bool refuses = false;
    /// Why every message to a seat's agent is refused, when set.
    std::optional<std::string> sendRefusal;

    /// What the group sent its seats' agents, in order.
    std::vector<std::pair<UUID, std::string>> messages;
    std::vector<UUID> stopped, resumed, removed;
    std::vector<asio::awaitable<void>> spawned;
    int schedules = 0;
    GitQueue gitQueue;
};

class MineFixture : public ::testing::Test {
protected:
    void SetUp() override;

    /// Runs `op` on the loop until it ends, then what it spawned; its value or the exception it threw.
    template <class T> T run(asio::awaitable<T> op) {
        auto done = asio::co_spawn(context, std::move(op), asio::use_future);
        runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        drain();
        return done.get();
    }
    /// Runs the loop until `done` holds; fails the test after a minute.
    void runUntil(const std::function<bool()>& done);
    /// Runs what the part spawned, until nothing is left.
    void drain();
    /// The refusal `op` throws; empty when it does not throw.
    std::string refusal(asio::awaitable<void> op);

    UUID create(const std::string& prompt, int miners = 2) {
        return mine.create(groupRequest(project, prompt, miners));
    }
    void advance(const UUID& id) { run(mine.advance(id)); }

    const MineGroup& group(const UUID& id) { return host->groupRecords.at(id); }
    TaskRecord& task(const UUID& id) { return host->taskRecords.at(id); }
    TaskRecord& seat(const std::optional<MineSeat>& seat) { return task(*seat->task); }
    /// The messages the group sent to the task, in order.
    std::vector<std::string> sentTo(const UUID& task) const;

    /// The task's agent ends its turn with `reply`.
    void answer(const UUID& task, const std::string& reply);
    /// The lead's agent writes the design in the group's worktree, made from main of a new repository; the
    /// group takes a step.
    void design(const UUID& id, const std::string& plan = "The plan.");
    /// The foreman's agent writes the assignments; the group takes a step.
    void assign(const UUID& id, const std::string& reply);
    /// A block for each of the first `miners` miners.
    static std::string blocks(int miners);
    /// The miner's agent ends its round without a commit.
    void idle(const UUID& id, std::int64_t number);
    /// The miner's agent commits `text` to `file` on a branch of its own made from the group's branch.
    void commit(const UUID& id, std::int64_t number, const std::string& file, const std::string& text);
    /// A new group whose two miners are at work on round 1.
    UUID mining(const std::string& prompt) {
        UUID id = create(prompt);
        design(id);
        assign(id, blocks(2));
        for (std::int64_t n : {1, 2})
            seat(miner(group(id), n)).state = TaskState::running;
        return id;
    }
    /// Design, assignments and idle miners up to the lead's review of round 1; the group waits on it.
    void toReview(const UUID& id);

    void git(const std::filesystem::path& dir, std::vector<std::string> arguments);
    /// Keeps the Git queue busy until `released` is ready, from the thread it gives; returns once the
    /// worker is in it.
    std::thread holdGit(std::shared_future<void> released);
    /// Runs `op` on the loop until it ends, leaving what it spawned; whether it ended.
    bool answers(asio::awaitable<void> op);

    TempFolder root;
    std::filesystem::path repo;
    UUID project;
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    /// Owned by the part.
    FakeMineHost* host = new FakeMineHost;
    Mine mine{std::unique_ptr<MineHost>(host)};
};

} // namespace fb::test
