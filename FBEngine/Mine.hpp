#pragma once
// Mine groups: a lead, a foreman and miners who work one task in rounds. A group drives its seats only as
// seat tasks (queued messages, last replies); the part holds each group's running step and combined check
// and sees the engine only through `MineHost`. Every operation runs on the engine's executor.

#include "FBCore/AgentSettings.hpp"
#include "FBCore/HostSettings.hpp"
#include "FBCore/Mine.hpp"
#include "FBCore/NewGroup.hpp"
#include "FBCore/Project.hpp"
#include "FBCore/TaskRecord.hpp"
#include "FBCore/Timeline.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

class GitQueue;
class ShellJob;
struct Worktree;

/// What the Mine group engine reads and may change of the engine.
class MineHost {
public:
    virtual ~MineHost() = default;

    // ---- the records it reads
    virtual const std::map<UUID, MineGroup>& groups() const = 0;
    virtual const TaskRecord* task(const UUID& id) const = 0;
    virtual const Project* project(const UUID& id) const = 0;
    virtual const HostSettings& settings() const = 0;
    /// The agents as last checked: a new group's seats must be usable.
    virtual const std::vector<AgentStatus>& agents() const = 0;
    /// At most `limit` of the task's newest timeline items, oldest first; throws the store's failure.
    virtual std::vector<TimelineItem> items(const UUID& task, std::int64_t limit) = 0;
    virtual Date now() const = 0;
    /// Where the combined checks' logs go.
    virtual const std::filesystem::path& dataDirectory() const = 0;
    /// The confined agents whose work the task's worktree holds, as the engine recorded them.
    virtual std::vector<AgentKind> cagedWork(const UUID& task) const = 0;
    /// The worktree at `path` took in `commit`, a merge the group made: the commit, and every task working
    /// in that worktree, hold the confined agents' work its history holds.
    virtual asio::awaitable<void> tookIn(UUID project, std::string path, std::string commit) = 0;
    /// The user accepted the group's result `head`: the confined agents' work its history holds is theirs.
    virtual asio::awaitable<void> accepted(UUID project, std::string head) = 0;

    // ---- the records it writes
    /// Memory takes the record whether or not the store does; the store's failure is logged.
    virtual void saveGroup(MineGroup group) = 0;
    virtual void saveTask(TaskRecord task) = 0;
    virtual void saveProject(Project project) = 0;
    /// A change the user asked for: the store must take it, else its failure is thrown and memory stays
    /// as it was.
    virtual void commitGroup(MineGroup group) = 0;
    virtual void writeItem(TimelineItem item) = 0;
    /// Deletes the group and its tasks (runs, records and items) under one change version.
    virtual void removeGroup(const MineGroup& group) = 0;

    // ---- the seats' tasks
    /// Queues a message to the task's agent; throws why it cannot.
    virtual void sendMessage(const UUID& task, const std::string& text) = 0;
    /// Starts queued tasks while slots are free.
    virtual void schedule() = 0;
    /// Throws why the task cannot be stopped; the store's failure to take the stop is returned.
    virtual asio::awaitable<std::optional<std::string>> stop(UUID task) = 0;
    /// Throws why the task cannot be resumed.
    virtual asio::awaitable<void> resume(UUID task) = 0;

    // ---- work off the step
    /// The queue of the engine's Git steps.
    virtual GitQueue& git() = 0;
    /// Starts `op` on the engine after the current work yields.
    virtual void spawn(asio::awaitable<void> op) = 0;
};

/// A group's state while it steps or checks.
struct MineRun {
    /// A step of the group is running.
    bool stepping = false;
    /// Another step was asked for during the running one.
    bool again = false;
    /// The combined check of the round while it runs.
    std::shared_ptr<ShellJob> check;
    /// The group's worktree goes back to its base for a new design; no step is taken until it has.
    bool rewinding = false;

    bool idle() const { return !stepping && !again && !check && !rewinding; }
};

/// A seat as its group sees it: its agent finished its turn, cannot go on without the user, or works.
struct MineSeatState {
    enum class Kind { done, failed, working };
    Kind kind = Kind::working;
    /// The seat's task, when done.
    std::optional<TaskRecord> task;
    /// Why, when failed.
    std::string reason;
};

class Mine {
public:
    explicit Mine(std::unique_ptr<MineHost> host);
    Mine(const Mine&) = delete;
    Mine& operator=(const Mine&) = delete;

    // ---- the user's commands (MineGroups.cpp, MineCommands.cpp, MineProgress.cpp); each throws its
    // refusal as a HostError
    UUID create(const NewGroup& request);
    asio::awaitable<void> decide(UUID group, bool pass, std::string feedback, bool redo);
    asio::awaitable<void> stop(UUID group);
    asio::awaitable<void> resume(UUID group);
    /// Asks the foreman for a progress report now.
    asio::awaitable<void> askReport(UUID group);
    asio::awaitable<void> remove(UUID group, bool removeWorktrees);
    /// The rest of a send-back: for a start over the worktree rewound, then the lead asked to redesign.
    asio::awaitable<void> startOver(UUID group, UUID lead, std::string prompt, bool redo);

    // ---- the engine's calls (MineSteps.cpp, MineProgress.cpp, MineGroups.cpp)
    /// Lets the group take its next step; requests during a step give exactly one more.
    asio::awaitable<void> advance(UUID group);
    /// Progress reports that fall due, and a step for every working group.
    asio::awaitable<void> tick(Date now);
    /// Pauses every working group with `note`.
    void pauseAll(const std::string& note);
    /// Cancels every combined check still running.
    void cancelChecks();
    /// The group's running step or check; none when it has neither.
    const MineRun* run(const UUID& group) const;

private:
    // ---- the group's record (MineGroups.cpp)
    /// Applies `change` to the group's current record and saves it; none when the group is gone.
    std::optional<MineGroup> change(const UUID& group, const std::function<void(MineGroup&)>& change);
    /// Applies a change the user asked for: the store must take it, else its failure is thrown and memory
    /// stays as it was.
    MineGroup commit(const UUID& group, const std::function<void(MineGroup&)>& change);
    void addReport(const UUID& group, MineReport::Kind kind, const std::string& author,
                   std::string_view text);
    void pause(const UUID& group, const std::string& note);
    /// The group's worktree in its project's repository.
    Worktree place(const MineGroup& group) const;
    /// Drops the group's run once nothing of it is left.
    void dropIdle(const UUID& group);

    // ---- seats (MineGroups.cpp)
    /// Saves a new seat task and writes its first timeline item.
    void enterSeat(TaskRecord task);
    MineSeatState seatState(const std::optional<MineSeat>& seat) const;
    /// What the seat task's agent answered in its last turn.
    std::string reply(const TaskRecord& task);
    /// The user's send-back whose redesign the lead of the group was never asked for: a stop or a failure
    /// cut it short. None when the lead was asked.
    std::optional<MineRedesign> owedRedesign(const MineGroup& group);
    /// Asks the lead for the redesign the group owes it; throws why the message was refused.
    void askForRedesign(const UUID& group, const UUID& lead, const std::string& prompt);
    asio::awaitable<void> revive(UUID task);

    // ---- the phase machine (MineSteps.cpp), one step per phase
    asio::awaitable<void> step(UUID group);
    asio::awaitable<void> mining(const MineGroup& group);
    /// The progress report the foreman was asked for, once it has written it.
    void takeProgress(const MineGroup& group);
    /// The seat the phase waits for cannot go on.
    asio::awaitable<void> seatFailed(const MineGroup& group, const std::optional<MineSeat>& seat,
                                     const std::string& reason);
    /// Asks the seat task's agent again; a group asks once per phase before it gives up.
    void askAgain(const MineGroup& group, const TaskRecord& task, const std::string& prompt);
    void designed(const MineGroup& group, const TaskRecord& task, const std::string& reply);
    asio::awaitable<void> assigned(const MineGroup& group, const TaskRecord& task, const std::string& reply);
    void reviewed(const MineGroup& group, const TaskRecord& task, const std::string& reply);

    // ---- rounds (MineDispatch.cpp, MineSettle.cpp, MineFinish.cpp)
    void dispatch(const UUID& group, const std::optional<std::string>& feedback);
    asio::awaitable<void> startRound(UUID group, std::map<std::int64_t, std::string> blocks);
    asio::awaitable<void> settle(UUID group);
    /// Merges a miner's result into the group's branch and removes what it merged; the miner's outcome.
    asio::awaitable<std::string> settleMiner(MineGroup group, Project project, MineSeat seat,
                                             TaskRecord task);
    /// Runs the project's checks on the combined result; false when the group is gone or paused after.
    asio::awaitable<bool> checkCombined(UUID group, MineGroup start, Project project);
    asio::awaitable<void> review(UUID group, std::string report);
    asio::awaitable<void> finish(UUID group, std::string progress);
    /// Removes the group's and its tasks' worktrees and prefixed branches; the unmerged branches it kept.
    asio::awaitable<std::vector<std::string>> offload(MineGroup group, bool branches);
    asio::awaitable<void> askProgress(UUID group);
    /// The same for the user's request, answered already: a failure goes into the group's reports.
    asio::awaitable<void> askProgressAsked(UUID group);

    std::unique_ptr<MineHost> host;
    /// The groups with a step running or a combined check.
    std::map<UUID, MineRun> runs;
};

} // namespace fb
