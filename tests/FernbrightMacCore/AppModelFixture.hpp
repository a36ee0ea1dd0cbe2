/*
 * Builds an AppModel from scripted parts and steps it by hand on a single thread. A test sets
 * answers and failures on the AppHarness members, calls make(), then drives the work with await()
 * or settle(). The environment's callbacks read those members when they are called, so changes
 * made after make() still take effect. Requests go to FakeHost, which records them, can hold them
 * at a Gate, and then asks the test's function for the reply. Pauses are recorded and end when the
 * sleeper gate opens, and the clock is a plain field, so no test waits for real time.
 */
#pragma once
// The app model on a fake Host, a fake service manager and virtual time, all on one io_context.

#include "MemoryStore.hpp"

#include "FernbrightMac/Core/AppModel.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fb::testing_app {

/// Suspends a coroutine until the test releases it.
class Gate {
public:
    explicit Gate(asio::io_context& context) : context(context) {}
    asio::awaitable<void> wait() {
        // The expiry lies at the end of the clock's range, so in practice only cancel() ends this
        // wait. Cancelling makes async_wait throw, and the empty catch turns that into a normal
        // return to the waiting coroutine.
        auto timer = std::make_shared<asio::steady_timer>(context, asio::steady_timer::time_point::max());
        timers.push_back(timer);
        try {
            co_await timer->async_wait(asio::use_awaitable);
        } catch (const std::exception&) {
        }
    }
    /// Releases every waiter so far.
    void open() {
        // The list is emptied before any timer is cancelled, so waiting() drops to zero at once
        // and a wait() that starts later is held until the next open(). cancel() only queues the
        // resumption; the coroutines go on when the context next runs, which is why tests call
        // settle() after open().
        auto released = std::move(timers);
        timers.clear();
        for (auto& timer : released)
            timer->cancel();
    }
    std::size_t waiting() const { return timers.size(); }

private:
    asio::io_context& context;
    std::vector<std::shared_ptr<asio::steady_timer>> timers;
};

/// A Host that answers from the test's function and records every request.
class FakeHost final : public LocalEngine, public ServiceChannel {
public:
    explicit FakeHost(asio::io_context& context) : replies(context) {}

    std::vector<Request> requests;
    /// The answer to each request; throws to fail the exchange. Unset: the service is not reachable.
    std::function<Response(const Request&)> answer;
    /// While true, replies wait until `replies.open()`.
    bool hold = false;
    Gate replies;
    int disconnects = 0;
    int starts = 0;
    int shutdowns = 0;

    asio::awaitable<Response> send(Request request) override {
        // Recorded before the hold, so a test can see a request that has no reply yet.
        requests.push_back(request);
        if (hold) co_await replies.wait();
        // `answer` is looked up after the hold, so a held request gets the function that is set at
        // release, not the one set when it was sent. Counters inside that function therefore count
        // answers, not requests still waiting.
        if (!answer) throw HostError("The background service is not reachable.");
        co_return answer(request);
    }
    void disconnect() override { ++disconnects; }
    /// The process the socket names while connected.
    std::optional<pid_t> pid;
    std::optional<pid_t> servicePid() const override { return pid; }
    asio::awaitable<void> start() override {
        ++starts;
        co_return;
    }
    asio::awaitable<void> shutdown() override {
        ++shutdowns;
        co_return;
    }

    // Returns copies of the requests of one kind in the order they were sent, so back() is the
    // latest. Calling back() needs at least one such request.
    template <class Case> std::vector<Case> sent() const {
        std::vector<Case> found;
        for (const auto& request : requests)
            if (auto* c = std::get_if<Case>(&request.value)) found.push_back(*c);
        return found;
    }
    std::vector<CommandOp> commands() const {
        std::vector<CommandOp> ops;
        for (const auto& c : sent<Request::command>())
            ops.push_back(c._0.op);
        return ops;
    }
};

// Each method except sessionLogTail() adds a short name to `calls` before it does anything else,
// so a call that then throws is still counted and tests can check order as well as number.
class FakeServiceManager final : public ServiceManager {
public:
    ServiceStatus current = ServiceStatus::enabled;
    bool idle = true;
    /// Whether systemd answers; without it, starting for the session is the only way.
    bool reachable = true;
    std::optional<std::string> registerFailure;
    std::optional<std::string> sessionFailure;
    std::vector<std::filesystem::path> sessionStarts;
    std::vector<std::string> calls;

    ServiceStatus status() override {
        calls.push_back("status");
        return current;
    }
    void registerService() override {
        calls.push_back("register");
        // Thrown before the status changes, so a failed registration leaves `current` as it was.
        if (registerFailure) throw HostError(*registerFailure);
        current = ServiceStatus::enabled;
    }
    std::optional<std::string> unregisterFailure;
    void unregisterService() override {
        calls.push_back("unregister");
        // The status changes before the failure is thrown, so a test can have an unregister that
        // reports an error and yet leaves the service unregistered.
        current = ServiceStatus::notRegistered;
        if (unregisterFailure) throw HostError(*unregisterFailure);
    }
    void restart() override { calls.push_back("restart"); }
    bool available() override {
        calls.push_back("available");
        return reachable;
    }
    void startForSession(const std::filesystem::path& directory) override {
        calls.push_back("startForSession");
        if (sessionFailure) throw HostError(*sessionFailure);
        // Reached only on success: a failed start shows up in `calls` but not here.
        sessionStarts.push_back(directory);
    }
    /// What the service started for the session wrote to its log.
    std::string sessionLog;
    std::string sessionLogTail(const std::filesystem::path&) override { return sessionLog; }
    bool isIdle() override {
        calls.push_back("isIdle");
        return idle;
    }
    /// Why stopping a process fails; unset: it stops, and `stopped` runs.
    std::optional<std::string> stopFailure;
    std::function<void()> stopped;
    std::vector<pid_t> stops;
    void stopProcess(pid_t pid) override {
        calls.push_back("stopProcess");
        // The pid is kept even when stopping fails; `stopped` runs only when it succeeds, and lets
        // a test change the rest of the scene, such as whether a service is listening.
        stops.push_back(pid);
        if (stopFailure) throw HostError(*stopFailure);
        if (stopped) stopped();
    }
    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

class FakePlatform final : public AppPlatform {
public:
    std::vector<Appearance> applied;
    bool active = false;
    // Empty until the model first sets a badge, which keeps "never set" apart from a badge of 0.
    std::optional<std::int64_t> badge;
    struct Note {
        std::string identifier, title, body;
        bool operator==(const Note&) const = default;
    };
    std::vector<Note> notes;

    void applyAppearance(Appearance appearance) override { applied.push_back(appearance); }
    bool isActive() const override { return active; }
    void setBadge(std::int64_t count) override { badge = count; }
    void notify(const std::string& identifier, const std::string& title, const std::string& body) override {
        notes.push_back({identifier, title, body});
    }
};

/// Answers the folder chooser with `chosen` at once and keeps the texts it was shown.
class FakeFolderChooser final : public FolderChooser {
public:
    std::optional<std::filesystem::path> chosen;
    std::vector<std::string> texts;

    void chooseFolder(const std::string& prompt, const std::string& message,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
        texts = {prompt, message};
        // Runs `done` before chooseFolder() returns, so the caller's callback has finished by
        // then. An empty `chosen` passes on an empty result.
        done(chosen);
    }
};

/// The parts of a model under test; `make()` builds the model once the test has set them up.
struct AppHarness {
    // Members are built in this order and destroyed in reverse. The context comes first because
    // the gates and the host refer to it, and the model comes last so that it goes away before the
    // parts it was given.
    asio::io_context context;
    MemoryStore defaults;
    MemoryStore languageStore;
    Localizer localizer{languageStore, Catalog::shared()};
    FakePlatform platform;
    FakeFolderChooser folderChooser;
    FakeServiceManager services;
    // One host plays both roles: makeEngine returns it as the in-app engine and connectService as
    // the channel to the service. Its requests and counters cover both routes.
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(context);
    std::optional<std::string> team = "ABCDE12345";
    /// Whether a service answers on the app's socket.
    bool listening = false;
    std::optional<std::string> engineFailure;
    std::vector<std::filesystem::path> engineDirectories;
    std::vector<std::chrono::milliseconds> pauses;
    // Holds each pause the model asks for. A loop that sleeps between rounds stays parked here
    // until the test calls sleeper.open().
    Gate sleeper{context};
    Date now = Date::fromUnixSeconds(1'800'000'000);
    std::unique_ptr<AppModel> model;

    static LaunchOptions embedded(std::function<void(LaunchOptions&)> more = nullptr) {
        LaunchOptions options;
        options.embedded = true;
        // Runs last, so `more` can change any option, including `embedded` itself.
        if (more) more(options);
        return options;
    }

    AppModel& make(LaunchOptions options = {}) {
        // Both executors are the same context, so work meant for the background also runs on the
        // test's thread inside settle(). The lambdas capture `this`, so the harness must stay at
        // one address while the model lives.
        AppModel::Environment environment{
            .main = context.get_executor(),
            .blocking = context.get_executor(),
            .defaults = defaults,
            .localizer = localizer,
            .platform = platform,
            .folderChooser = folderChooser,
            .serviceManager = services,
            .connectService = [this](const LocalService&) -> std::shared_ptr<ServiceChannel> { return host; },
            .makeEngine = [this](const std::filesystem::path& directory) -> std::shared_ptr<LocalEngine> {
                // Noted before the failure is thrown, so a test can see which directory a failed
                // engine start was given.
                engineDirectories.push_back(directory);
                if (engineFailure) throw HostError(*engineFailure);
                return host;
            },
            .standardDirectory = "/standard/Host",
            .sleep = [this](std::chrono::milliseconds pause) -> asio::awaitable<void> {
                pauses.push_back(pause);
                co_await sleeper.wait();
            },
            .now = [this] { return now; },
            .team = [this] { return team; },
            .serviceListening = [this](const LocalService&) { return listening; },
        };
        model = std::make_unique<AppModel>(std::move(options), std::move(environment));
        return *model;
    }

    /// Runs every ready piece of work to its end or its next wait; held waits stay held.
    void settle() {
        // poll() stops the context once no work is left, and a stopped context runs nothing more.
        // Without restart() a later settle() would return at once and leave newly spawned work
        // untouched.
        context.restart();
        while (context.poll() > 0) {
        }
    }
    // Runs the work and hands back its value. The work must be able to finish within one settle(),
    // so a gate it passes through must not be holding it; tests that want a reply held use spawn()
    // on the model instead.
    template <class T> T await(asio::awaitable<T> work) {
        std::optional<T> result;
        asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
            // Rethrown from inside the handler, the exception leaves through poll() and settle()
            // and reaches the test that called await().
            if (e) std::rethrow_exception(e);
            result = std::move(value);
        });
        settle();
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }
    void await(asio::awaitable<void> work) {
        bool ended = false;
        asio::co_spawn(context, std::move(work), [&](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
            ended = true;
        });
        settle();
        EXPECT_TRUE(ended);
    }
};

// ---- records
inline UUID id(int n) {
    UUID value;
    // Only the low 8 bits are kept, so numbers from 0 to 255 give distinct ids and id(256) equals
    // id(0). Tasks, groups, projects and the epoch draw on the same numbers, so a test must choose
    // them apart where a clash would matter.
    value.bytes[15] = static_cast<std::uint8_t>(n);
    // Marks the id as version 4, which a UUID keeps in the upper half of byte 6.
    value.bytes[6] = 0x40;
    return value;
}

inline TaskRecord task(int n, TaskState state, double created = 0) {
    TaskRecord record;
    record.id = id(n);
    // Tasks and groups share project 200, but no such project is added to a reply unless the test
    // does so.
    record.projectID = id(200);
    record.title = "Task " + std::to_string(n);
    record.state = state;
    record.createdAt = Date{created};
    record.updatedAt = Date{created};
    return record;
}

inline MineGroup group(int n, MinePhase phase, double created = 0) {
    MineGroup record;
    record.id = id(n);
    record.projectID = id(200);
    record.title = "Group " + std::to_string(n);
    record.phase = phase;
    record.createdAt = Date{created};
    record.updatedAt = Date{created};
    return record;
}

inline TimelineItem item(std::int64_t seq, std::string text = "") {
    TimelineItem value;
    value.seq = seq;
    // An empty text is replaced by a default, so an item with no text at all can't be made through
    // this helper: item(7) reads "item 7".
    value.text = text.empty() ? "item " + std::to_string(seq) : std::move(text);
    return value;
}

// By default a change, not a full state: records left out of it count as unchanged. With `full`
// set, records left out are gone.
inline SyncReply reply(std::vector<TaskRecord> tasks = {}, bool full = false, std::int64_t version = 1) {
    SyncReply value;
    // The same epoch in each reply, so that successive replies look like one run of the service
    // and differ by version.
    value.epoch = id(250);
    value.version = version;
    value.full = full;
    value.host.build = "1.2.1";
    value.tasks = std::move(tasks);
    return value;
}

inline Response syncResponse(SyncReply value) {
    return Response{Response::sync{std::move(value)}};
}

inline Response receiptResponse(bool ok, std::string message = "",
                                std::optional<UUID> entity = std::nullopt) {
    Receipt receipt;
    receipt.ok = ok;
    receipt.message = std::move(message);
    receipt.entity = entity;
    return Response{Response::receipt{receipt}};
}

/// The service answers every sync with `state` as it stands then, and every command with success.
inline void answerWith(AppHarness& h, const SyncReply& state) {
    // `state` is captured by reference, so edits to it show in the next sync, and it must outlive
    // every request the host still answers.
    h.host->answer = [&state](const Request& r) {
        if (std::holds_alternative<Request::sync>(r.value)) return syncResponse(state);
        return receiptResponse(true);
    };
}

} // namespace fb::testing_app
