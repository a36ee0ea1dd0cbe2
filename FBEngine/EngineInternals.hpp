#pragma once
// The task engine's state and run pipeline, for the engine's own files only (and the tests' named helpers):
// everyone else holds an `EngineFront` (Engine.hpp). The engine is the one object that holds all host state.
// It is an actor: every request, command, tick and agent event runs as a coroutine on the engine's own
// thread, one at a time between awaits.

#ifndef FB_ENGINE_INTERNALS
#error "EngineInternals.hpp is the engine's own; hold an EngineFront (FBEngine/Engine.hpp) instead."
#endif

#include "FBEngine/Approvals.hpp"
#include "FBEngine/Budgets.hpp"
#include "FBEngine/Checks.hpp"
#include "FBEngine/Clock.hpp"
#include "FBEngine/CommandCage.hpp"
#include "FBEngine/ComputerName.hpp"
#include "FBEngine/Engine.hpp"
#include "FBEngine/EngineRun.hpp"
#include "FBEngine/Metering.hpp"
#include "FBEngine/Mine.hpp"
#include "FBEngine/Remote.hpp"
#include "FBEngine/TimelineWriter.hpp"
#include "FBEngine/UsageLedger.hpp"
#include "FBEngine/VersionIndex.hpp"

#include "FBAgents/AgentEvent.hpp"
#include "FBAgents/AgentLaunch.hpp"
#include "FBAgents/AgentSession.hpp"
#include "FBAgents/ModelServer.hpp"
#include "FBAgents/NativeApproval.hpp"
#include "FBAgents/SessionFactory.hpp"
#include "FBCore/AgentSettings.hpp"
#include "FBCore/Assert.hpp"
#include "FBCore/HostAPI.hpp"
#include "FBCore/HostSettings.hpp"
#include "FBCore/Mine.hpp"
#include "FBCore/NewGroup.hpp"
#include "FBCore/Project.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/TaskRecord.hpp"
#include "FBCore/TaskStates.hpp"
#include "FBCore/Timeline.hpp"
#include "FBCore/WireRemote.hpp"
#include "FBGit/GitQueue.hpp"
#include "FBGit/GitRunner.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "FBStore/Store.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fb {

class Engine : public HostAPI,
               private TimelineHost,
               private BudgetHost,
               private MeteringHost,
               private ApprovalsHost,
               private ChecksHost {
public:
    using Options = EngineOptions;

    struct Removal {
        std::int64_t version = 0;
        UUID id;
    };
    /// The branch and worktree of an attempt, and the commit its branch starts from after any merges.
    struct Prepared {
        std::string path;
        std::string branch;
        std::string base;
        /// Git LFS files checked out as their pointers: objects the repository does not hold.
        std::vector<std::string> pointers;
        /// The confined agents whose work, not yet accepted, the start's history holds.
        std::vector<AgentKind> confined;
    };

    /// Opens the store and loads its records; starts nothing. Throws the store's HostError.
    explicit Engine(Options options);
    /// Stops the engine thread; performs none of the steps of `shutdown()`.
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /// The engine's executor; every coroutine of the engine runs on it.
    asio::any_io_executor executor() { return context.get_executor(); }

    // ---- life (Engine.cpp)
    asio::awaitable<void> start();
    asio::awaitable<void> shutdown();

    // ---- entry (EngineRequests.cpp); callable from any executor
    asio::awaitable<Response> send(Request request) override;
    asio::awaitable<Response> handle(Request request, std::string client, std::optional<std::string> origin);
    /// `handle`'s Response as wire text. A sync reply is written on the engine's thread from the records
    /// where they lie, never copied. Throws EncodeError when the response cannot be written.
    asio::awaitable<std::string> answer(Request request, std::string client,
                                        std::optional<std::string> origin);
    HostInfo info() const;

    // ---- sync (EngineSync.cpp)
    SyncReply sync(const SyncCursor& cursor);
    /// The wire text of the sync Response to the cursor.
    std::string syncText(const SyncCursor& cursor);

    // ---- commands (EngineCommands.cpp)
    asio::awaitable<Receipt> execute(Command command, std::string client, std::optional<std::string> origin);

    const Options options;

private:
    /// The tests' and benchmarks' way in (tests/FBEngine/EngineProbe.hpp).
    friend struct EngineProbe;
    friend class EngineRemoteHost;
    friend class EngineMineHost;

    std::int64_t activeCount() const;
    std::int64_t slotsInUse() const;
    /// Whether the caller runs on the engine's thread, the only one that may touch its state.
    bool onEngineThread() const { return work.get_executor().running_in_this_thread(); }

    // ---- bookkeeping (EngineBookkeeping.cpp)
    void log(const std::string& message) const override;
    /// Memory takes the task whether or not the store does; the store's failure, which is logged, is
    /// returned.
    std::optional<std::string> save(TaskRecord task);
    /// The store did not take the task's record or one of its items: the task stops and waits for the
    /// user, its note saying why, so no client is shown more than was kept.
    void unsaved(const UUID& task, const std::string& failure);
    asio::awaitable<void> haltUnsaved(UUID task, std::string note);
    void save(Project project);
    void save(MineGroup group);
    /// Saves a change a user asked for: the store must take it, else its failure is thrown and memory
    /// stays as it was.
    void commit(TaskRecord task);
    void commit(Project project);
    void commit(MineGroup group);
    TimelineItem add(TimelineItem item);
    TimelineItem note(const UUID& task, std::string text, ItemKind kind, ItemStatus status,
                      std::string detail = "");
    /// Moves the task on as the engine's own bookkeeping: the store's failure is only returned.
    std::optional<std::string> move(const UUID& task, TaskState to, std::string activity,
                                    std::optional<std::string> note = {},
                                    const std::function<void(TaskRecord&)>& edit = {});
    /// A move the user asked for: the store must take it first, else its failure is thrown and memory stays
    /// as it was.
    void commitMove(const UUID& task, TaskState to, std::string activity,
                    std::optional<std::string> note = {}, const std::function<void(TaskRecord&)>& edit = {});
    bool current(const UUID& task, const UUID& generation) const;
    /// A path with a leading "~" expanded to the home folder.
    static std::string expand(const std::string& path);

    // ---- tasks (EngineTasks.cpp)
    void sendMessage(const UUID& task, const std::string& text);
    asio::awaitable<void> resume(UUID task);

    // ---- retry, re-check, integration, deletion (EngineRetry.cpp)
    void retry(const UUID& task);
    void reverify(const UUID& task);
    UUID integrate(const UUID& project, const std::vector<UUID>& tasks, const std::string& title);
    asio::awaitable<void> deleteTask(UUID task, bool removeWorktree, bool deleteBranch);
    /// Takes the task out of the store and the engine's tables. By its id: a record passed by reference
    /// would be the one this erases.
    void forget(UUID task);

    // ---- reading (EngineRead.cpp)
    asio::awaitable<DiffReply> diff(UUID task);
    std::string log(const UUID& task) const;
    asio::awaitable<RepoInfo> repo(UUID project);
    static std::optional<std::int64_t> freeSpace(const std::filesystem::path& near);

    // ---- agents (EngineAgents.cpp)
    asio::awaitable<void> refreshAgents();
    /// Checks one agent kind again and keeps what it finds.
    asio::awaitable<void> recheckAgent(AgentKind kind);

    // ---- the tick (EngineTick.cpp)
    asio::awaitable<void> tick(Date now);

    // ---- the run pipeline
    // scheduling, launching, sessions, turns, stopping, ending
    // (EngineSchedule/Launch/Session/Turns/Stop/Halt.cpp)
    void schedule();
    std::optional<std::string> blocker(const TaskRecord& task) const;
    asio::awaitable<void> launch(UUID task, UUID generation);
    bool isStarting(const UUID& task, const UUID& generation) const;
    asio::awaitable<void> openSession(UUID task, UUID generation);
    /// Makes `session` the session of the task's current run and starts pumping its events into the engine.
    void attach(const UUID& task, const UUID& generation, std::shared_ptr<AgentSession> session);
    /// Puts `session` into the task's run and counts it on its agent's usage meter; pumps nothing.
    Run::Session& join(const UUID& task, std::shared_ptr<AgentSession> session);
    asio::awaitable<void> nextTurn(UUID task, UUID generation);
    /// Clears "Queued" from the oldest user item of the task's attempt that still says so for `message`.
    void delivered(const UUID& task, std::int64_t attempt, const std::string& message);
    asio::awaitable<void> ingest(UUID task, UUID generation, AgentEvent event);
    /// `ingest` of an event that awaits no other actor (see `awaitsOthers`).
    void ingestNow(const UUID& task, const UUID& generation, AgentEvent event);
    /// A pause waiting for a safe point is tried again after each event.
    void retryPause(const UUID& task);
    asio::awaitable<void> turnEnded(UUID task, UUID generation, TurnOutcome outcome, std::string message);
    /// Throws why the task cannot be stopped. When the store does not take the stop, its failure is
    /// returned: a task that had not started stays as it was; a run still stops.
    asio::awaitable<std::optional<std::string>> stop(UUID task);
    /// Ends the run whatever the store does; its failure to take the final state is returned.
    asio::awaitable<std::optional<std::string>> halt(UUID task, TaskState to, std::string note);
    /// After the end of a session of `agent`: removes a rebase or bisect state in the task's worktree that
    /// holds another branch than the task's own, and empties each submodule checkout whose Git folder went
    /// with a sandbox; says so in notes.
    asio::awaitable<void> tidyWorktree(UUID task, AgentKind agent);
    /// Whether a session of `agent` on the task, or a check of its work, ran in a sandbox.
    bool sandboxed(const TaskRecord& task, AgentKind agent) const;
    /// The notes of what tidying the worktree after a session did (`Git::tidy`): the branches it released
    /// and the submodule checkouts it emptied, each when there are any.
    void noteTidied(const UUID& task, const Git::Tidied& tidied);
    // ---- the table of runs (EngineRun.cpp)
    Run* runOf(const UUID& task);
    const Run* runOf(const UUID& task) const;
    /// The generation of the task's live run, if it has one.
    std::optional<UUID> generationOf(const UUID& task) const;
    /// The task's live agent session, if its run has one.
    Run::Session* sessionOf(const UUID& task);
    /// A new run of the task under a new generation; the task must have none.
    UUID beginRun(const UUID& task);
    /// Takes the task's run out of the table: its session leaves the usage meter and its check job is
    /// cancelled. What it held is the caller's to write or shut down.
    std::optional<Run> endRun(const UUID& task);
    /// Takes the session out of the task's run, which stays current.
    std::optional<Run::Session> drop(const UUID& task);
    /// What breaks the rule that per-task state exists only for a live run of an existing, working task,
    /// or that the version index and the deletions follow the records' change versions; empty when
    /// nothing does.
    std::string inconsistency() const;
    /// Writes a run's items that were still open with their final status.
    void closeOpenItems(std::map<std::string, TimelineItem> items, ItemStatus as);
    // ---- run core: helpers of the launch and the stop (EngineLaunch.cpp, EngineStop.cpp)
    asio::awaitable<Prepared> prepare(TaskRecord task, Project project);
    asio::awaitable<void> setup(UUID task, std::string command, std::string worktree);
    /// `heldWork` of the project's unaccepted records at the HEAD of the task's worktree, beside what it is
    /// known to hold.
    asio::awaitable<std::vector<AgentKind>> heldInWorktree(TaskRecord task, Project project);
    /// Merges an integration's sources into its worktree; the files still in conflict. `held`: the confined
    /// agents whose work the sources hold (`heldAt` their heads).
    asio::awaitable<std::vector<std::string>> combine(TaskRecord task, std::vector<AgentKind> held);
    /// Ends a stop that the agent has not confirmed `stopGrace` after the interrupt.
    asio::awaitable<void> forceStop(UUID task, UUID generation);
    // agent events and approval cards (EngineEvents.cpp, EngineApprovals.cpp)
    asio::awaitable<void> absorb(UUID task, UUID generation, AgentEvent event);
    /// `absorb` of an event that awaits no other actor.
    void absorbNow(const UUID& task, const UUID& generation, AgentEvent& event);
    void present(const UUID& task, NativeApproval request);
    asio::awaitable<void> decide(UUID task, UUID approval, bool allow, std::optional<std::string> origin);
    asio::awaitable<void> settle(UUID task, Approval card, ApprovalState as,
                                 std::optional<std::string> origin);
    // the result and its checks (EngineFinalize.cpp, EngineChecks.cpp)
    /// A result saved by `saveResult`: none when the run was replaced meanwhile or Git failed (`failure`).
    struct Saving {
        std::optional<ResultInfo> result;
        std::string failure;
    };
    /// Ends the run's session, commits what the agent left in the worktree and records it as the task's
    /// result with a note; the task is left finalizing.
    asio::awaitable<Saving> saveResult(UUID task, UUID generation);
    asio::awaitable<void> finalize(UUID task, UUID generation);
    /// Saves a finished turn's work before the run stops short of review; false when the run was replaced.
    asio::awaitable<bool> keepWork(UUID task, UUID generation);
    asio::awaitable<void> verify(UUID task, UUID generation);
    /// The folder of the agents' own files below the data directory.
    std::string agentHome() const;
    // work of confined agents (EngineCaged.cpp)
    /// The task's own folders of its confined sessions (their harness's data, state, cache and records);
    /// made for it, removed with it.
    std::string taskHome(const UUID& task) const;
    /// Removes the task's own folders, whatever its sessions left there.
    void dropTaskHome(const UUID& task);
    /// Records that the task's worktree holds work of these confined agents, besides what it held.
    void markCaged(const UUID& task, const std::vector<AgentKind>& kinds);
    /// Records that the task's worktree holds work of these confined agents and no other's (none: it holds
    /// nothing the user has not accepted).
    void setCaged(const UUID& task, const std::vector<AgentKind>& kinds);
    /// Records the commit of the project as one that holds work of these agents (none: nothing to record).
    /// A commit the user accepted stays theirs.
    void recordConfined(const UUID& project, const std::string& commit, const std::vector<AgentKind>& kinds);
    /// The project's recorded commits that the user has not accepted.
    std::vector<ConfinedCommit> unaccepted(const UUID& project) const;
    /// The confined agents besides `known` (agents whose work is known to be there) whose work, among
    /// `records`, the history of any of `commits` holds, asked of git at `place`; a record of agents all
    /// known or found is not asked. Runs git: for the Git queue only.
    static std::vector<AgentKind> heldWork(const std::vector<ConfinedCommit>& records,
                                           const std::vector<std::string>& commits, const GitPlace& place,
                                           const std::vector<AgentKind>& known = {});
    /// `heldWork` of the project's unaccepted records, on the Git queue in the project's repository.
    asio::awaitable<std::vector<AgentKind>> heldAt(UUID project, std::vector<std::string> commits,
                                                   std::vector<AgentKind> known = {});
    /// While the store says the heads of the branches of tasks marked before commits were recorded are not
    /// (`Store::markedBranchesPending`): records those heads (past attempts' included) as holding their
    /// agents' work, then tells the store they are.
    asio::awaitable<void> recordMarkedBranches();
    /// After the user accepted the task: its result's history is theirs, and its worktree holds nothing
    /// confined agents wrote that they have not accepted.
    asio::awaitable<void> acceptConfined(UUID task);
    /// The user accepted `head`, a result they reviewed: every record of the project its history holds is
    /// theirs.
    asio::awaitable<void> acceptHistory(UUID project, std::string head);
    /// The cage a command of the project runs in on the task's worktree (`directory`); none when no
    /// confined agent's work is there. Throws why it cannot be made (the command must then not run).
    asio::awaitable<std::shared_ptr<CommandCage>> commandCage(TaskRecord task, std::string directory);
    /// Runs a command of the project for the task in `directory` as the run's job (a stop cancels it), in
    /// the cage of the confined agents whose work is there when there are any.
    asio::awaitable<ShellJob::Outcome> runCommand(UUID task, std::string command, std::string directory,
                                                  std::optional<std::string> logPath, std::size_t tailLimit,
                                                  double timeout);
    /// Sets the one-line status of a task from the first line of a text.
    void activity(const UUID& task, std::string_view text);
    /// Replaces the run's session by one of the agent `to` names, under a new generation (EngineSession.cpp).
    asio::awaitable<void> switchAgent(UUID task, TaskRecord to);
    /// Serves the local model a launch names (EngineModel.cpp).
    asio::awaitable<void> serveModel(TaskRecord task, AgentConfig config, AgentLaunch& launch);

    // ---- remote control (RemoteEngine.cpp)
    asio::awaitable<void> startRemote();
    void stopRemote();
    void remoteTick(Date now);
    RemoteBrief remoteBrief() const;
    RemoteStatus remoteStatus() const;
    /// The options' name, else PRETTY_HOSTNAME of /etc/machine-info, else the host name, as last read.
    std::string computerName() const { return options.computerName.value_or(computer.current()); }

    // The executor is declared first so that it outlives everything that posts to it.
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    /// Read at start and when it changes, never for a request.
    ComputerName computer{context.get_executor()};

    // ---- state, touched only on the engine's executor
    ModelServer models;
    Store store;
    HostSettings settings;
    std::map<UUID, Project> projects;
    std::map<UUID, TaskRecord> tasks;
    /// The confined agents whose work, not yet accepted, each task's worktree holds: those that wrote in it
    /// and those whose commits its start's history holds, in the order first met. Set anew with each new
    /// worktree, cleared when the user accepts the task; kept in the store beside the task.
    std::map<UUID, std::vector<AgentKind>> cagedWork;
    /// The commits that hold confined agents' work, of every project: kept past their tasks.
    std::vector<ConfinedCommit> confinedCommits;
    /// How each task's worktree looked right after its last save (`Git::changesOf`): what the checks change
    /// is told against it, since a save may leave files out. In memory only.
    std::map<UUID, std::string> savedLooks;
    std::vector<Removal> removed;
    /// Tasks on their way to attention because the store did not take them.
    std::set<UUID> unsavedTasks;
    std::vector<AgentStatus> agents;
    /// The live runs, by task.
    std::map<UUID, Run> runs;
    std::map<AgentKind, UsageLimit> limits;
    UsageLedger ledger;
    std::map<UUID, MineGroup> groups;
    /// Mine groups' steps and combined checks.
    Mine mine;
    GitQueue git;
    /// Items, their sequence numbers, the runs' open items and live text.
    TimelineWriter timeline{static_cast<TimelineHost&>(*this)};
    /// Budgets, hand-off, switch-back and the gates before a session opens.
    Budgets budgets{static_cast<BudgetHost&>(*this)};
    /// Usage, allowance, spending and output reports.
    Metering metering{static_cast<MeteringHost&>(*this)};
    /// Approval cards: their texts, expiry and closing sentences.
    Approvals approvals{static_cast<const ApprovalsHost&>(*this)};
    /// The project's checks on a saved result and the move to review.
    Checks checks{static_cast<ChecksHost&>(*this)};
    /// Phone access, the paired devices, the pairing window and the phone connections.
    Remote remote;

    Date now() const override { return options.now(); }

    struct Pending;
    /// One handler per case of requests, commands and agent events (EngineRequests.cpp,
    /// EngineCommands.cpp, EngineEvents.cpp).
    struct Answers;
    struct Commands;
    struct EventHandlers;
    /// `move` and `commitMove`; with `byUser` the store's failure is thrown before memory changes.
    std::optional<std::string> transition(const UUID& task, TaskState to, std::string activity,
                                          std::optional<std::string> note,
                                          const std::function<void(TaskRecord&)>& edit, bool byUser);

    // ---- opening a session (EngineSession.cpp)
    AgentLaunch launchFor(const TaskRecord& task, const AgentStatus& status, const AgentConfig& config) const;
    /// The task's worktree holds, or as a Mine group's lead or foreman will hold, work a confined agent wrote
    /// that the user has not accepted.
    bool holdsCagedWork(const TaskRecord& task) const;
    /// The task's agent is not confined and its worktree holds confined agents' work (`holdsCagedWork`):
    /// the agent starts, and asks, as on such work.
    bool onCagedWork(const TaskRecord& task) const;
    /// The agent can be started without the configuration a worktree gives it (the demo agent reads none).
    static bool keepsOutWorktreeSettings(AgentKind agent);
    /// The agent's session, continuing its earlier one when it can; none when the run stopped starting.
    asio::awaitable<std::shared_ptr<AgentSession>> startSession(UUID task, UUID generation,
                                                                AgentLaunch launch);

    // ---- agent events and approval cards: helpers (EngineEvents.cpp, EngineApprovals.cpp)
    /// `timeline.upsert` on the engine's thread.
    void upsert(const UUID& task, const std::string& native, ItemKind kind,
                const std::function<void(TimelineItem&)>& edit);
    /// Writes an approval card's item: its command, and its reason followed by `closing` when given.
    void showCard(const UUID& task, const Approval& card, ItemStatus status, std::string_view closing = {});
    /// The agent's process ended on its own: what becomes of the run.
    asio::awaitable<void> exited(UUID task, UUID generation, TaskRecord snapshot, Run::Session running,
                                 std::string reason);

    /// Runs `op` on the engine and resumes the caller on its own executor.
    template <class T> asio::awaitable<T> onEngine(asio::awaitable<T> op) {
        co_return co_await asio::co_spawn(executor(), std::move(op), asio::use_awaitable);
    }
    /// Starts `op` on the engine after the current work yields.
    void spawn(asio::awaitable<void> op);

    asio::awaitable<Response> dispatch(Request request, std::string client,
                                       std::optional<std::string> origin);
    /// The reply to the cursor; it refers to the records, so it is used before the engine changes them.
    SyncView syncView(const SyncCursor& cursor);
    asio::awaitable<std::string> syncAnswer(SyncCursor cursor);
    asio::awaitable<std::optional<UUID>> perform(CommandOp op, std::optional<std::string> origin);
    const TaskRecord& task(const UUID& id) const;
    void standalone(const UUID& id) const;
    void accept(const UUID& id);
    void rename(const UUID& id, const std::string& title);
    void flag(const CommandOp::flag& flag);
    asio::awaitable<void> updateSettings(HostSettings next);
    void setQueuePaused(bool paused);
    asio::awaitable<void> stopAll();
    /// Writes the settings and raises the change version; memory takes them only once the store has.
    void saveSettings(HostSettings next);

    asio::awaitable<UUID> addProject(std::string path);
    UUID updateProject(const Project& payload);
    std::optional<UUID> removeProject(const UUID& id);

    UUID createTask(const NewTask& request);
    void recover();
    /// Closes the items a run cut off by the end of an earlier engine left open.
    void closeCutOffItems(const UUID& task);
    asio::awaitable<void> ticker();

    // ---- the timeline writer's view (EngineBookkeeping.cpp)
    Run* liveRun(const UUID& task) override { return runOf(task); }
    std::int64_t attemptOf(const UUID& task) const override;
    TimelineItem put(TimelineItem item) override;
    void transaction(const std::function<void()>& body) override {
        FB_ASSERT(onEngineThread());
        store.transaction(body);
    }
    // ---- the approvals', the checks' and the budget road's views
    const HostSettings& hostSettings() const override { return settings; }
    UUID storeEpoch() const override { return store.epoch(); }
    const std::vector<AgentStatus>& agentStatuses() const override { return agents; }
    // ---- the budget road's view
    const UsageLimit* limitOf(AgentKind agent) const override {
        auto found = limits.find(agent);
        return found == limits.end() ? nullptr : &found->second;
    }
    bool startingRun(const UUID& task, const UUID& generation) const override {
        return isStarting(task, generation);
    }
    void commitTask(TaskRecord task) override { commit(std::move(task)); }
    void setActivity(const UUID& task, std::string_view text) override { activity(task, text); }
    std::vector<TimelineItem> recentItems(const UUID& task, std::int64_t count) override {
        return store.items(task, std::numeric_limits<std::int64_t>::max(), count);
    }
    GitQueue& gitQueue() override { return git; }
    void spawnWork(asio::awaitable<void> op) override { spawn(std::move(op)); }
    asio::awaitable<std::optional<std::string>> haltRun(UUID task, TaskState to, std::string note) override {
        return halt(task, to, std::move(note));
    }
    asio::awaitable<void> changeAgent(UUID task, TaskRecord to) override {
        return switchAgent(task, std::move(to));
    }
    asio::awaitable<bool> saveWork(UUID task, UUID generation) override { return keepWork(task, generation); }
    void scheduleTasks() override { schedule(); }
    // ---- the metering part's view (EngineBookkeeping.cpp)
    const TaskRecord* taskRecord(const UUID& task) const override;
    Run::Session* liveSession(const UUID& task) override { return sessionOf(task); }
    void saveTask(TaskRecord task) override { save(std::move(task)); }
    void writeNote(const UUID& task, std::string text, ItemKind kind, ItemStatus status) override {
        note(task, std::move(text), kind, status);
    }
    std::map<AgentKind, UsageLimit>& usageLimits() override { return limits; }
    void storeLimits(const std::map<std::string, UsageLimit>& stored) override;
    UsageLedger& usageLedger() override { return ledger; }
    // ---- the checks part's view
    const Project* projectRecord(const UUID& project) const override {
        auto found = projects.find(project);
        return found == projects.end() ? nullptr : &found->second;
    }
    bool currentRun(const UUID& task, const UUID& generation) const override {
        return current(task, generation);
    }
    const std::filesystem::path& dataDirectory() const override { return options.directory; }
    TimelineItem writeItem(TimelineItem item) override { return add(std::move(item)); }
    void moveTask(const UUID& task, TaskState to, std::string activity,
                  const std::function<void(TaskRecord&)>& edit) override {
        move(task, to, std::move(activity), std::nullopt, edit);
    }

    std::map<std::pair<std::string, UUID>, std::shared_ptr<Pending>> pending;
    /// The projects, tasks and groups in the order of their change versions; they change only through it.
    struct Versions {
        VersionIndex projects, tasks, groups;
    } versions;
    std::shared_ptr<asio::basic_waitable_timer<BootClock>> tickTimer;
    bool tickerStopped = false;
    std::thread thread;

    /// Calls of `spawn` so far: a pump takes in no further waiting event after one that spawned work.
    std::uint64_t spawned = 0;

    // ---- run core: the event pumps (EngineSession.cpp)
    /// The queues of the sessions whose events are pumped into the engine. Declared last so that it goes
    /// first: it finishes those queues, so that no waiting pump (which holds its session) outlives the
    /// engine's executor. The pumps hold it weakly: it is the engine's liveness.
    struct Pumps {
        std::vector<std::weak_ptr<AgentSession>> sessions;
        ~Pumps();
    };
    std::shared_ptr<Pumps> pumps = std::make_shared<Pumps>();
    asio::awaitable<void> pump(std::weak_ptr<Pumps> engine, std::shared_ptr<AgentSession> session, UUID task,
                               UUID generation);
};

/// Remote control's view of the engine.
std::unique_ptr<RemoteHost> remoteHost(Engine& engine);
/// The Mine group engine's view of the engine.
std::unique_ptr<MineHost> mineHost(Engine& engine);

/// The engine-side task id of an operation: the payload's task for the eleven task operations.
std::optional<UUID> commandTask(const CommandOp& op);

} // namespace fb
