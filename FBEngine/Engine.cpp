/*
 * Loads the host's stored state, serves it on one thread of its own and winds it down again. The
 * constructor fills settings, records and limits from the store before that thread starts; start()
 * recovers, refreshes the agents, schedules work and launches the ticker. shutdown() stops the
 * ticker, halts live sessions and cancels checks, and the destructor then ends the thread. Await
 * shutdown() before destroying the engine, since the destructor halts no session itself. The front
 * at the end owns an engine and passes calls on to it.
 */
#include "FBEngine/EngineInternals.hpp"

#include "FBAgents/AgentDiscovery.hpp"
#include "FBCore/BlockingRun.hpp"
#include "FBCore/OpenedFolder.hpp"
#include "FBGit/GitChildren.hpp"

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>

#include <cstdlib>
#include <system_error>

namespace fb {

namespace {

constexpr auto tickPeriod = std::chrono::seconds(2);
constexpr std::int64_t receiptDays = 90;

// Stands in until start() refreshes the agents, so a list with one entry per kind exists from the
// beginning.
std::vector<AgentStatus> placeholderAgents() {
    std::vector<AgentStatus> list;
    for (AgentKind kind : allCases<AgentKind>()) {
        AgentStatus status;
        status.kind = kind;
        if (kind != AgentKind::mock) status.problem = "Checking…";
        list.push_back(std::move(status));
    }
    return list;
}

// Only an unset launch function is filled in, so a caller can pass its own.
Engine::Options withDefaults(Engine::Options options) {
    if (!options.launch) options.launch = Agents::launch;
    return options;
}

} // namespace

std::filesystem::path Engine::Options::standardDirectory() {
    std::filesystem::path base;
    // Only an absolute XDG_DATA_HOME counts. Unset, empty or relative, as in "data", it gives way
    // to .local/share under HOME, or under / when HOME is unset too.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "/") / ".local" / "share";
    }
    return base / "Fern Bright" / "Host";
}

// The parameter has the same name as the member and is moved from in the first initializer, so
// everything after it must read this->options. The members that use the options also depend on
// that one being initialized before them.
Engine::Engine(Options options)
    : options(withDefaults(std::move(options))), work(asio::make_work_guard(context)),
      models(context.get_executor(), 300, (this->options.directory / "model-cache").string(),
             this->options.now),
      store(this->options.directory, this->options.now), mine(mineHost(*this)),
      remote(remoteHost(*this), this->options.directory, this->options.mailbox) {
    settings = store.settings();
    for (Project& project : store.projects())
        versions.projects.put(projects, std::move(project));
    for (TaskRecord& task : store.tasks())
        versions.tasks.put(tasks, std::move(task));
    for (MineGroup& group : store.groups())
        versions.groups.put(groups, std::move(group));
    cagedWork = store.cagedWork();
    confinedCommits = store.confinedCommits();
    for (PairedDevice& device : store.devices())
        remote.devices[device.id] = std::move(device);
    if (this->options.phoneAddress) remote.listenOnly(*this->options.phoneAddress);
    if (this->options.phoneAddresses) remote.offered = *this->options.phoneAddresses;

    // Of the stored limits, only those of a known agent kind that were not reached and reset in
    // the future are kept. One that reset at 12:00 is dropped by a start at 12:05.
    Date at = now();
    for (auto& [key, limit] : store.limits()) {
        auto kind = enumFromRaw<AgentKind>(key);
        if (kind && !limit.reached && limit.resetsAt && *limit.resetsAt > at) limits[*kind] = limit;
    }

    // Private by its own mode, whatever the mask of the process that runs the engine.
    std::error_code ignored;
    std::filesystem::create_directories(this->options.directory / "logs", ignored);
    std::filesystem::permissions(this->options.directory / "logs", std::filesystem::perms::owner_all,
                                 ignored);
    // Git objects an earlier engine's confined sessions left on disk for it to take in: never read, gone.
    OpenedFolder::removeAt(this->options.directory / "agents" / "objects");
    agents = placeholderAgents();

    // Started last: nothing runs on the context before this, so the state above is filled without
    // locking. The work guard keeps run() from returning while the context is idle.
    thread = std::thread([this] { context.run(); });
}

Engine::~Engine() {
    work.reset();
    // stop() makes run() return without working through the handlers still queued, so the join
    // waits at most for the one that is running.
    context.stop();
    if (thread.joinable()) thread.join();
    // Work on threads of their own still delivers to this context and reads what its coroutines hold:
    // it ends before any of that goes, or, stuck past the bound, is left running and never delivers: no
    // stop is held up by it.
    BlockingThreads::joinAll(context);
}

// Detached means that nobody awaits the result, and an exception that leaves `op` is dropped, so
// `op` has to deal with its own failures.
void Engine::spawn(asio::awaitable<void> op) {
    ++spawned;
    asio::co_spawn(executor(), std::move(op), asio::detached);
}

asio::awaitable<void> Engine::start() {
    // The closure is a temporary that lives until this co_await completes, which keeps its
    // captured `this` valid for the coroutine inside.
    co_await onEngine([this]() -> asio::awaitable<void> {
        recover();
        co_await recordMarkedBranches();
        // Pruning is housekeeping: a standard exception from the store leaves old receipts in
        // place and does not stop the start.
        try {
            store.pruneReceipts(receiptDays);
        } catch (const std::exception&) {
        }
        co_await refreshAgents();
        schedule();
        if (settings.remoteAccess) co_await startRemote();
        // The timer must exist before the ticker is spawned, since the ticker takes its copy as
        // its first step.
        tickTimer = std::make_shared<asio::basic_waitable_timer<BootClock>>(context);
        spawn(ticker());
    }());
}

asio::awaitable<void> Engine::ticker() {
    // A shared copy keeps the timer alive for as long as this coroutine waits on it.
    auto timer = tickTimer;
    while (!tickerStopped) {
        // The period counts from the end of the last tick: a tick that takes 3 seconds puts the
        // starts 5 seconds apart.
        timer->expires_after(tickPeriod);
        std::error_code ignored;
        // Cancelling the timer ends the wait with an ignored error, not an exception. One more
        // tick therefore runs after shutdown cancels it, before the loop sees tickerStopped.
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_await tick(now());
    }
}

asio::awaitable<void> Engine::shutdown() {
    // A git that runs now may wait on something that never comes, and an agent's check may take tens of
    // seconds; the stop waits for neither.
    Git::endRunning();
    Agents::endProbes();
    co_await onEngine([this]() -> asio::awaitable<void> {
        tickerStopped = true;
        if (tickTimer) tickTimer->cancel();
        stopRemote();
        mine.pauseAll("Fern Bright quit while this group was working. Resume to continue.");
        // The ids are copied first because `runs` may change while halt is suspended, which could
        // invalidate an iterator held across the co_await.
        std::vector<UUID> live;
        for (const auto& [id, run] : runs) {
            if (run.session) live.push_back(id);
        }
        for (const UUID& id : live) {
            co_await halt(id, TaskState::attention,
                          "Fern Bright quit while the agent was working. The worktree is intact; resume to "
                          "continue.");
        }
        // This loop never suspends, so it can walk `runs` directly.
        for (auto& [id, run] : runs) {
            if (run.check) run.check->cancel();
        }
        mine.cancelChecks();
        co_await models.stop();
    }());
}

std::int64_t Engine::activeCount() const {
    std::int64_t count = 0;
    for (const auto& [id, task] : tasks)
        count += occupiesSlot(task.state);
    return count;
}

// Leaves out tasks that belong to a group, unlike activeCount: with five tasks occupying slots,
// two of them in a group, this gives 3 and activeCount gives 5.
std::int64_t Engine::slotsInUse() const {
    std::int64_t count = 0;
    for (const auto& [id, task] : tasks)
        count += occupiesSlot(task.state) && !task.group;
    return count;
}

// ---- the front (Engine.hpp): the engine as the service and the app own it

EngineFront::EngineFront(EngineOptions options) : engine(std::make_unique<Engine>(std::move(options))) {}

// Defined here, where Engine is a complete type, because deleting the owned engine needs its full
// definition.
EngineFront::~EngineFront() = default;

asio::any_io_executor EngineFront::executor() {
    return engine->executor();
}

const EngineOptions& EngineFront::options() const {
    return engine->options;
}

// Not a coroutine itself: it hands back the engine's awaitable, and the work begins when the
// caller awaits it. The front must outlive that.
asio::awaitable<void> EngineFront::start() {
    return engine->start();
}

asio::awaitable<void> EngineFront::shutdown() {
    return engine->shutdown();
}

asio::awaitable<Response> EngineFront::send(Request request) {
    return engine->send(std::move(request));
}

asio::awaitable<Response> EngineFront::handle(Request request, std::string client,
                                              std::optional<std::string> origin) {
    return engine->handle(std::move(request), std::move(client), std::move(origin));
}

asio::awaitable<std::string> EngineFront::answer(Request request, std::string client,
                                                 std::optional<std::string> origin) {
    return engine->answer(std::move(request), std::move(client), std::move(origin));
}

asio::awaitable<Receipt> EngineFront::execute(Command command, std::string client,
                                              std::optional<std::string> origin) {
    return engine->execute(std::move(command), std::move(client), std::move(origin));
}

// info, sync and syncText return plain values and make no hop to the executor here, so they start
// on whichever thread calls them.
HostInfo EngineFront::info() const {
    return engine->info();
}

SyncReply EngineFront::sync(const SyncCursor& cursor) {
    return engine->sync(cursor);
}

std::string EngineFront::syncText(const SyncCursor& cursor) {
    return engine->syncText(cursor);
}

} // namespace fb
