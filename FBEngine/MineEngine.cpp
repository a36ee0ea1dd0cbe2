// The engine's side of Mine groups: what the part sees of the engine.

#include "FBEngine/EngineInternals.hpp"

#include <limits>

namespace fb {

// Gives the group code its view of the engine by passing calls on to the engine's own records,
// store and queues. The reads of groups, tasks, projects, settings and agents hand out the
// engine's live objects, not copies, so a caller that waits must look them up again. Two
// operations do more than forward: taking in a merge commit spreads its confined-agent marks to
// the tasks in that worktree, and removing a group also forgets its tasks and notes each removal
// for the change list.
class EngineMineHost final : public MineHost {
public:
    explicit EngineMineHost(Engine& engine) : engine(engine) {}

    const std::map<UUID, MineGroup>& groups() const override { return engine.groups; }
    const TaskRecord* task(const UUID& id) const override { return engine.taskRecord(id); }
    const Project* project(const UUID& id) const override { return engine.projectRecord(id); }
    const HostSettings& settings() const override { return engine.settings; }
    const std::vector<AgentStatus>& agents() const override { return engine.agents; }
    std::vector<TimelineItem> items(const UUID& task, std::int64_t limit) override {
        // The largest possible upper bound leaves no item out for being too new, so limit alone
        // decides how far back the list goes.
        return engine.store.items(task, std::numeric_limits<std::int64_t>::max(), limit);
    }
    Date now() const override { return engine.now(); }
    const std::filesystem::path& dataDirectory() const override { return engine.options.directory; }
    std::vector<AgentKind> cagedWork(const UUID& task) const override {
        auto found = engine.cagedWork.find(task);
        // A task with no entry has no confined work recorded and gives an empty list.
        return found == engine.cagedWork.end() ? std::vector<AgentKind>{} : found->second;
    }
    asio::awaitable<void> tookIn(UUID project, std::string path, std::string commit) override {
        std::vector<std::string> commits = {commit};
        std::vector<AgentKind> held = co_await engine.heldAt(project, std::move(commits));
        engine.recordConfined(project, commit, held);
        // Without a path the commit is still recorded, but no task is marked.
        if (path.empty()) co_return;
        // Walked after the wait, so the tasks marked are those in the worktree now. The paths must
        // match exactly as text.
        for (const auto& [id, task] : engine.tasks)
            if (task.worktree == path) engine.markCaged(id, held);
    }
    asio::awaitable<void> accepted(UUID project, std::string head) override {
        co_await engine.acceptHistory(project, std::move(head));
    }

    void saveGroup(MineGroup group) override { engine.save(std::move(group)); }
    void saveTask(TaskRecord task) override { engine.save(std::move(task)); }
    void saveProject(Project project) override { engine.save(std::move(project)); }
    void commitGroup(MineGroup group) override { engine.commit(std::move(group)); }
    void writeItem(TimelineItem item) override { engine.add(std::move(item)); }
    void removeGroup(const MineGroup& group) override {
        std::int64_t version = engine.store.bump();
        for (const UUID& member : group.taskIDs()) {
            // A task already gone adds no removal. With version 41 and three tasks of which one is
            // gone, two task entries and the group's entry are added, all at 41.
            if (!engine.tasks.contains(member)) continue;
            engine.forget(member);
            engine.removed.push_back({version, member});
        }
        engine.store.deleteGroup(group.id);
        // The id is read again below, so the caller must pass a copy of the group and not the
        // record erased here.
        engine.versions.groups.erase(engine.groups, group.id);
        engine.removed.push_back({version, group.id});
    }

    void sendMessage(const UUID& task, const std::string& text) override { engine.sendMessage(task, text); }
    void schedule() override { engine.schedule(); }
    asio::awaitable<std::optional<std::string>> stop(UUID task) override {
        auto stopping = engine.stop(task);
        std::optional<std::string> failure = co_await std::move(stopping);
        co_return failure;
    }
    asio::awaitable<void> resume(UUID task) override {
        auto resuming = engine.resume(task);
        co_await std::move(resuming);
    }

    GitQueue& git() override { return engine.git; }
    void spawn(asio::awaitable<void> op) override { engine.spawn(std::move(op)); }

private:
    // Not owned: the engine must outlive this host.
    Engine& engine;
};

std::unique_ptr<MineHost> mineHost(Engine& engine) {
    return std::make_unique<EngineMineHost>(engine);
}

} // namespace fb
