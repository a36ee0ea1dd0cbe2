#pragma once
// The app's one observable model: the mirror of the Host's state, the connection, the selection, the
// main window's layout and dialogs, the composer's choices and the phone link. Lives on the main
// executor; every member is used there.

#include "AppChannels.hpp"
#include "AppTypes.hpp"
#include "FolderChooser.hpp"
#include "KeptActivity.hpp"
#include "LaunchOptions.hpp"
#include "Localizer.hpp"
#include "Observed.hpp"
#include "ServiceManager.hpp"

#include "FBCore/Cancellation.hpp"
#include "FBCore/TaskStates.hpp"
#include "FBCore/WireRequests.hpp"
#include "FBIPC/IPCService.hpp"
#include "FBIPC/IPCSocket.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

class AppModel {
public:
    /// What the model reaches outside itself; the app gives the real ones, tests fakes.
    struct Environment {
        /// The main executor: every coroutine of the model runs on it.
        asio::any_io_executor main;
        /// Where blocking work runs (the service manager's tools); callers resume on `main`.
        asio::any_io_executor blocking;
        KeyValueStore& defaults;
        Localizer& localizer;
        AppPlatform& platform;
        FolderChooser& folderChooser;
        ServiceManager& serviceManager;
        /// A client of the background service of these names; contacts nothing yet.
        std::function<std::shared_ptr<ServiceChannel>(const LocalService&)> connectService;
        /// The engine in the app on this data directory, not started. Throws when it cannot be opened.
        std::function<std::shared_ptr<LocalEngine>(const std::filesystem::path&)> makeEngine;
        /// The data directory when none was given on the command line.
        std::filesystem::path standardDirectory;
        /// Waits on a monotonic clock.
        std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
        std::function<Date()> now = Date::now;
        /// The developer team of this build, when it can be read.
        std::function<std::optional<std::string>()> team = [] { return LocalService::team(); };
        /// Whether a service answers on these names' socket, however it was started; never waits.
        std::function<bool(const LocalService&)> serviceListening = [](const LocalService& names) {
            return fb::serviceListening(names);
        };
    };

    /// The observed properties, as the observers are told of them.
    enum Property : int {
        pMode,
        pAppearance,
        pLink,
        pHost,
        pSettings,
        pProjects,
        pTasks,
        pGroups,
        pSelection,
        pGroupSelection,
        pMiningSetup,
        pDeletingGroup,
        pItems,
        pLive,
        pHasEarlier,
        pShowInspector,
        pShowSidebar,
        pInspectorTab,
        pDiff,
        pDiffLoading,
        pCheckLog,
        pRepos,
        pBanner,
        pShowArchived,
        pDraftProject,
        pDraftAgent,
        pDraftAccess,
        pPalette,
        pCombining,
        pRenaming,
        pDeleting,
        pRenameText,
        pRemote,
        pPairingOpen,
        pPairingNote,
        pCursor,
        pAPI,
        pEngine,
        pLoop,
        pFailures,
        pRenewedService,
        pStaleNotice,
        pServiceHeld,
        pDiffStamp,
        pDidPickInitial,
        pStartsAtLogin,
        pLooks
    };

    AppModel(LaunchOptions options, Environment environment);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    /// Tells the observer the property of each change until the subscription ends.
    [[nodiscard]] Subscription observe(ObservationRegistry::Observer observer) {
        return registry.observe(std::move(observer));
    }
    std::size_t observerCount() const { return registry.observerCount(); }

    const LaunchOptions options;
    const LocalService service;
    /// Opens the main window; installed by the shell, called after launch and to open folders.
    std::function<void()> openMain;

    // ---- preferences (AppModel.cpp)
    ViewMode mode() const { return mode_(); }
    /// Stores the choice; entering expert shows the inspector and reloads the diff.
    void setMode(ViewMode mode);
    Appearance appearance() const { return appearance_(); }
    /// Stores the choice and applies it.
    void setAppearance(Appearance appearance);
    void applyAppearance();

private:
    ObservationRegistry registry;
    Environment env;
    Observed<ViewMode> mode_;
    Observed<Appearance> appearance_;

public:
    // ---- the connection and the mirror of the Host's state
    Observed<Link> link{registry, pLink};
    Observed<std::optional<HostInfo>> host{registry, pHost};
    Observed<HostSettings> settings{registry, pSettings};
    Observed<std::vector<Project>> projects{registry, pProjects};
    Observed<std::map<UUID, TaskRecord>> tasks{registry, pTasks};
    Observed<std::map<UUID, MineGroup>> groups{registry, pGroups};

    // ---- selection (AppModelSelection.cpp)
    const std::optional<UUID>& selection() const { return selection_(); }
    /// The user's own selection (a click, a key, a search): selecting a task also selects its Mine group and
    /// loads its detail afresh; selecting the selected task again counts as a look at it.
    void select(std::optional<UUID> task);
    /// A selection the app makes by itself (the first one, the next task that needs the user), which the
    /// user has not looked at yet.
    void bringUp(std::optional<UUID> task);
    /// Whether the user chose the selection, rather than the app.
    bool userChose() const { return userChose_; }
    /// Counts the user's looks at the selection: each time they choose it, or choose it again.
    std::uint64_t looks() const { return looks_(); }
    const std::optional<UUID>& groupSelection() const { return groupSelection_(); }
    void selectGroup(std::optional<UUID> group);
    /// The selection the app itself moved on to after an answer or an accepted result, and when that answer
    /// was given; none once the user selects anything.
    struct MovedOn {
        UUID task;
        Date answered;
    };
    const std::optional<MovedOn>& movedOn() const { return movedOn_; }

private:
    void setSelection(std::optional<UUID> task, bool byUser);

    std::optional<MovedOn> movedOn_;
    bool userChose_ = false;
    KeptActivity keptActivity_;
    /// The selected task's items came from `keptActivity_`.
    bool showsKept_ = false;
    Observed<std::uint64_t> looks_{registry, pLooks, 0};
    Observed<std::optional<UUID>> selection_{registry, pSelection};
    Observed<std::optional<UUID>> groupSelection_{registry, pGroupSelection};

public:
    Observed<bool> miningSetup{registry, pMiningSetup, false};
    Observed<std::optional<MineGroup>> deletingGroup{registry, pDeletingGroup};
    // ---- the selected task's detail
    Observed<std::vector<TimelineItem>> items{registry, pItems};
    Observed<LiveState> live{registry, pLive};
    Observed<bool> hasEarlier{registry, pHasEarlier, false};
    /// The items show the activity kept from the task's last visit, and nothing newer has come since.
    bool activityLastKnown() const;
    // ---- layout
    Observed<bool> showInspector{registry, pShowInspector, false};
    Observed<bool> showSidebar{registry, pShowSidebar, true};
    Observed<InspectorTab> inspectorTab{registry, pInspectorTab, InspectorTab::changes};
    Observed<std::optional<DiffReply>> diff{registry, pDiff};
    Observed<bool> diffLoading{registry, pDiffLoading, false};
    Observed<std::string> checkLog{registry, pCheckLog};
    Observed<std::map<UUID, RepoInfo>> repos{registry, pRepos};
    Observed<std::optional<std::string>> banner{registry, pBanner};
    Observed<bool> showArchived{registry, pShowArchived, false};
    // ---- the composer's choices
    Observed<std::optional<UUID>> draftProject{registry, pDraftProject};
    Observed<std::optional<AgentKind>> draftAgent{registry, pDraftAgent};
    Observed<std::optional<AccessMode>> draftAccess{registry, pDraftAccess};
    // ---- sheets and dialogs
    Observed<bool> palette{registry, pPalette, false};
    Observed<bool> combining{registry, pCombining, false};
    Observed<std::optional<TaskRecord>> renaming{registry, pRenaming};
    Observed<std::optional<TaskRecord>> deleting{registry, pDeleting};
    Observed<std::string> renameText{registry, pRenameText};
    // ---- the phone link
    Observed<std::optional<RemoteStatus>> remote{registry, pRemote};
    Observed<bool> pairingOpen{registry, pPairingOpen, false};
    Observed<std::optional<std::string>> pairingNote{registry, pPairingNote};
    // ---- polling
    Observed<SyncCursor> cursor{registry, pCursor};
    const std::shared_ptr<HostAPI>& api() const { return api_; }
    const std::shared_ptr<LocalEngine>& engine() const { return engine_; }
    bool looping() const { return loopStarted; }
    Observed<std::int64_t> failures{registry, pFailures, 0};
    Observed<bool> renewedService{registry, pRenewedService, false};
    Observed<std::optional<std::string>> staleNotice{registry, pStaleNotice};
    /// Whether the service in use starts again at login (a systemd unit) or was started outside systemd;
    /// none until the app uses a service.
    Observed<std::optional<bool>> startsAtLogin{registry, pStartsAtLogin};
    /// Cut off from the service: what is shown is as it was last known, and nothing can be sent.
    bool cutOff() const;
    /// Whether a service process still listens on the socket, and so holds the data directory, as last
    /// seen while the service did not answer: another one started beside it would find the directory
    /// taken. True until the app has looked.
    Observed<bool> serviceHeld{registry, pServiceHeld, true};
    /// The banner tells of a turn-off that left the service running.
    bool bannerSaysStillRunning() const { return stillRunning && banner() == stillRunning; }
    /// What the banner last said of the cut-off: the notice, or why a command was not sent.
    const std::optional<std::string>& cutOffNotice() const { return lostNotice; }
    Observed<std::string> diffStamp{registry, pDiffStamp};
    Observed<bool> didPickInitial{registry, pDidPickInitial, false};

    // ---- derived lists and lookups (AppModelLists.cpp); computed afresh on every read
    std::vector<TaskRecord> visible() const;
    std::vector<TaskRecord> active() const;
    std::vector<TaskRecord> done() const;
    std::vector<TaskRecord> needsYou() const;
    /// The number of `needsYou`, without making the list.
    std::int64_t needsYouCount() const;
    std::int64_t runningCount() const;
    std::optional<TaskRecord> selected() const;
    std::optional<MineGroup> selectedGroup() const;
    std::vector<MineGroup> mineGroups() const;
    std::optional<TaskRecord> inspected() const;
    struct SeatOf {
        MineGroup group;
        MineSeat seat;
    };
    std::optional<SeatOf> seat(const TaskRecord& task) const;
    std::optional<Project> project(const UUID& id) const;
    std::optional<AgentStatus> agent(AgentKind kind) const;
    std::vector<std::string> models(AgentKind kind) const;
    struct Target {
        AgentKind agent;
        std::string model;
        bool operator==(const Target&) const = default;
    };
    std::optional<Target> fallbackTarget() const;
    std::optional<UUID> combineProject() const;

    // ---- connection and polling (AppModelPoll.cpp)
    bool serviceCapable() const;
    /// Starts the one poll loop; later calls do nothing.
    void start();
    asio::awaitable<void> connect();
    asio::awaitable<void> startEmbedded();
    asio::awaitable<void> shutdownEmbedded();
    /// One sync exchange and its merge.
    asio::awaitable<void> poll();
    /// The pause after a poll: short while any task is at work.
    std::chrono::milliseconds pollPause() const;

    // ---- commands (AppModelCommands.cpp)
    /// Sends one command; the receipt, or none without a connection or when the exchange failed.
    asio::awaitable<std::optional<Receipt>> perform(CommandOp op);
    /// Sends one command and drops its receipt.
    void run(CommandOp op);
    /// Pauses or resumes starting queued tasks; running agents keep going either way.
    void setQueuePaused(bool paused);
    /// Resumes a paused queue, pauses a running one.
    void toggleQueue() { setQueuePaused(!settings().queuePaused); }
    /// Stops every running agent; ends once the engine has answered.
    asio::awaitable<void> stopAll();
    /// Answers the task's open approval; once the answer was sent, moves on to the next approval.
    void decide(const TaskRecord& task, bool allow);
    /// Accepts the task's result; once the command was sent, moves on to the next task that needs the user.
    void accept(const TaskRecord& task);
    void fix(const TaskRecord& task);
    asio::awaitable<bool> create(NewTask request);
    asio::awaitable<bool> createGroup(NewGroup request);
    std::vector<TaskRecord> combinable(const UUID& project) const;
    std::optional<TaskRecord> approval(const MineGroup& group) const;
    /// The message that sends a failed check back to the agent; none without a check.
    static std::optional<std::string> fixMessage(const TaskRecord& task);

    // ---- loaders (AppModelLoaders.cpp)
    asio::awaitable<void> loadEarlier();
    void refreshDiffIfNeeded(bool force);
    asio::awaitable<void> loadCheckLog();
    /// Stores the project's repository facts; nothing once `cancel` is cancelled.
    asio::awaitable<void> loadRepo(UUID project, std::shared_ptr<const Cancellation> cancel = nullptr);
    asio::awaitable<void> loadRemote();
    /// What the diff of this task would show now.
    std::string diffStampOf(const TaskRecord& task) const;

    // ---- the background service (AppModelService.cpp)
    asio::awaitable<void> enableService();
    asio::awaitable<void> useService();
    /// Chooses the engine inside the app, for this and later launches, and connects.
    asio::awaitable<void> runInside();
    /// Stops the service in use however it was started (its systemd unit removed, else its process
    /// ended) and shows the first page; where it cannot, the banner says why and the app stays with it.
    asio::awaitable<void> disableService();
    void renewStaleService();
    asio::awaitable<bool> canRestartService();
    asio::awaitable<void> restartService();

    // ---- repositories (AppModelRepositories.cpp)
    /// Lets the user choose a repository folder, then adds it.
    void addRepository();
    /// Adds the existing local folders among these absolute paths as projects, in order, once connected.
    void addRepositories(std::vector<std::filesystem::path> folders);

    // ---- phone access (AppModelPhone.cpp)
    void setRemoteAccess(bool on);
    void setRemoteRelay(bool on);
    /// Opens the pairing sheet once the Host has opened a pairing window.
    asio::awaitable<void> beginPairing();
    void cancelPairing();
    void removeDevice(const PairedDevice& device);
    asio::awaitable<void> answerPairing(PairingRequest request, std::string digits, bool allow);

    /// Starts a coroutine of the model on the main executor; nothing waits for it.
    void spawn(asio::awaitable<void> work);
    /// Starts a coroutine that sends an edit of the user's; quitting waits for it (`afterSends`).
    void spawnSend(asio::awaitable<void> work);
    /// Runs `then` once every coroutine started by `spawnSend` has ended: at once when none is running.
    void afterSends(std::function<void()> then);
    /// Waits on the model's clock: real time in the app, the test's own in tests.
    asio::awaitable<void> sleep(std::chrono::milliseconds pause) { return env.sleep(pause); }
    /// The wall-clock time of the model's clock.
    Date now() const { return env.now(); }

private:
    friend struct AppModelMerge;
    void apply(const SyncReply& reply, const SyncCursor& asked);
    void selectionChanged();
    /// Selects `task` for the user, who answered another one at `answered`.
    void moveOn(const UUID& task, Date answered);
    void advance(const UUID& from, Date answered);
    /// What a merge may announce: the records the reply carries, as they were before it (none: new).
    struct Before {
        bool hadTasks = false;
        bool hadGroups = false;
        std::map<UUID, std::optional<TaskState>> tasks;
        std::map<UUID, std::optional<MineGroup>> groups;
    };
    void announce(const Before& before);
    asio::awaitable<void> loop();
    asio::awaitable<void> failed(const std::string& error);
    /// Nothing answers on the socket and systemd does not run the service: it is off, and the first page
    /// shows. False while it may still be there.
    asio::awaitable<bool> noticeOff();
    /// Cuts the window off from a service that has not answered this sync in a few seconds.
    asio::awaitable<void> watchSilence(std::shared_ptr<HostAPI> asked, std::shared_ptr<const bool> answered);
    /// The service manager's status, asked at most once per back-off period.
    asio::awaitable<ServiceStatus> serviceStatus();
    /// Uses the service's client; `atLogin` tells how the service runs.
    void useClient(bool atLogin);
    /// Shows the cut-off notice in place of whatever the banner said.
    void loseContact();
    /// Whether a service still listens on the socket, noted for `serviceHeld`.
    bool lookForService();
    /// Polls until the service answers, for a bounded time; false when it did not.
    asio::awaitable<bool> awaitAnswer();
    asio::awaitable<void> loadDiff(UUID task);
    /// When a live diff may be asked again without being forced.
    Date liveDiffNotBefore;
    void say(std::optional<std::string> notice);
    void setAPI(std::shared_ptr<HostAPI> api, std::shared_ptr<ServiceChannel> channel);
    /// Runs blocking work on the blocking executor and resumes on the main one.
    template <class F> auto offMain(F work) -> asio::awaitable<decltype(work())>;

    std::shared_ptr<HostAPI> api_;
    /// The service's client while `api_` is it.
    std::shared_ptr<ServiceChannel> channel;
    std::shared_ptr<LocalEngine> engine_;
    /// The last status the service manager gave, and when.
    std::optional<std::pair<ServiceStatus, Date>> statusSeen;
    /// What the banner says of the cut-off while it shows it: the notice, or why a command was not sent.
    std::optional<std::string> lostNotice;
    bool loopStarted = false;
    /// While `disableService` runs.
    bool turningOff = false;
    /// While `enableService` waits for the service it started to answer.
    bool startingService = false;
    /// The banner of a turn-off that left the service running, while the banner shows it.
    std::optional<std::string> stillRunning;
    int sending = 0;
    std::vector<std::function<void()>> whenSent;
    /// Held by the model's coroutines weakly, so a loop ends when the model is gone.
    std::shared_ptr<AppModel*> alive;
};

} // namespace fb
