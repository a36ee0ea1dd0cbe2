/*
 * Keeps one local model server going for many users and hands out its base URL once it answers
 * health checks. Who holds the server is tracked on a strand. The first acquire starts a thread
 * that checks the model, spawns the process and polls it, then posts the outcome back to the
 * strand to wake the waiting acquires. A box shared by the strand, that thread and a log reader
 * holds the process and a stop flag under a lock, so a stop can come at any stage of the start.
 * Releasing the last user only notes the time; a later sweep, or an acquire for another folder,
 * ends the idle server.
 */
#include "FBAgents/ModelServer.hpp"

#include "FBAgents/Cage.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Locked.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/TextBound.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

namespace fb {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the strand, the boot thread and the log reader share about one server. The boot thread
// holds it by shared pointer, so it outlives a ModelServer that has already let go of it.
struct ModelServer::Box {
    struct State {
        // Empty until boot has spawned the server, and again after stop() has taken it.
        std::shared_ptr<ChildProcess> process;
        std::shared_ptr<ChildProcess> watchdog;
        // Once set it stays set: a stopped box is never started again, and a new start makes a new
        // box.
        bool stopped = false;
        std::string log;
        // Set when the error pipe has closed, so that boot knows the log is complete before it
        // quotes it.
        bool logEnded = false;
    };
    Locked<State> state;
    std::thread reader;

    ~Box() {
        // The reader uses a plain pointer to this box, so it has to end before the members go. It
        // ends when the server's error pipe closes.
        if (reader.joinable()) reader.join();
    }

    /// Ends the server's process tree (grace 3 seconds) and its watchdog; harmless twice.
    void stop() {
        // Both handles are moved out under the lock, so a second call finds them empty and does
        // nothing. The flag is set in the same step, so boot can't store a process after this
        // without seeing it.
        auto [process, watchdog] = state.withLock([](State& s) {
            s.stopped = true;
            return std::pair(std::move(s.process), std::move(s.watchdog));
        });
        // Done outside the lock, because ending the tree may take the whole grace and the reader
        // needs the lock to go on draining the log.
        if (process && process->isRunning()) ProcessTree::terminate(process->pid(), 3);
        if (watchdog) watchdog->signal(SIGTERM);
    }

    bool isAlive() {
        // No process yet counts as alive: the model is still being checked, and a second acquire
        // should join that start instead of replacing it.
        return state.withLock([](State& s) { return !s.stopped && (!s.process || s.process->isRunning()); });
    }
};

/// The start of one server, which every acquirer of it awaits.
struct ModelServer::Ready {
    // The timer never expires by itself; it serves as a signal that wakes its waiters when it is
    // cancelled.
    explicit Ready(asio::strand<asio::any_io_executor> strand)
        : timer(strand, asio::steady_timer::time_point::max()) {}
    ~Ready() {
        // A thread that is still joinable when destroyed would end the program. Set the box's stop
        // flag before dropping the last reference, or this join can last as long as the load.
        if (boot.joinable()) boot.join();
    }
    asio::steady_timer timer; // cancelled once the start has finished
    // This and the error are written and read only on the strand, so they need no lock.
    bool done = false;
    std::exception_ptr error;
    std::thread boot;
};

namespace {

// Relies on the path having no trailing slash, as folder() leaves it; the file name of "/m/a/"
// would be empty.
std::string nameOf(const std::string& folder) {
    return fs::path(folder).filename().string();
}

/// Whether the server answers its health check: status 200 and a JSON object whose "status" is "ok".
bool healthy(int port) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    std::string response;
    bool finished = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            co_await socket.async_connect(
                {asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}, asio::use_awaitable);
            std::string request =
                "GET /health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
            // HTTP/1.0 without keep-alive means that the server closes the connection after its
            // answer, so the read goes on to the end of the stream. That end is reported as an
            // error, which the tuple turns into a value instead of an exception.
            co_await asio::async_read(socket, asio::dynamic_buffer(response),
                                      asio::experimental::as_tuple(asio::use_awaitable));
            // Reached only after the read has ended. A refused connection throws before this, and
            // the empty handler below drops the exception.
            finished = true;
        },
        [](std::exception_ptr) {});
    // Bounds the whole exchange: a server that accepts but doesn't answer costs one poll two
    // seconds.
    context.run_for(2s);
    if (!finished) return false;
    auto blank = response.find("\r\n\r\n");
    // In "HTTP/1.0 200 OK" the first space is at index 8, and the five characters from there are "
    // 200 ".
    auto firstSpace = response.find(' ');
    if (blank == std::string::npos || firstSpace == std::string::npos ||
        response.compare(firstSpace, 5, " 200 ") != 0)
        return false;
    // With exceptions off, a malformed body gives a discarded value, which is not an object and so
    // counts as unhealthy.
    auto body = nlohmann::json::parse(response.substr(blank + 4), nullptr, false);
    return body.is_object() && body.contains("status") && body["status"] == "ok";
}

/// The last three non-empty lines of the server's error output, joined by spaces.
std::string lastLines(const std::string& log) {
    std::vector<std::string> lines;
    // For "a\n\nb\nc\nd" the empty line is skipped, four lines are kept and the result is "b c d".
    // A missing final newline is handled by taking the log's size as the end.
    for (std::size_t start = 0; start <= log.size();) {
        auto end = std::min(log.find('\n', start), log.size());
        if (end > start) lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    std::string joined;
    for (auto i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
        joined += (joined.empty() ? "" : " ") + lines[i];
    return joined;
}

} // namespace

// The script gets its four values as $0 to $3. Cutting the stat line after its last ") " copes
// with spaces and brackets in the program name, and makes field 3, the state, $1, so field 22 is
// ${20}. The wanted time is saved first because set replaces the function's arguments. The loop
// ends when either process is gone, so the server is looked at once more before it is signalled.
std::vector<std::string> ModelServer::watchdog(pid_t service, std::uint64_t serviceStarted, pid_t server,
                                               std::uint64_t serverStarted) {
    // Alive while its id names it: not a zombie, and the start time (field 22 of its stat) is the one given.
    return {"-c",
            R"(runs() {
  want=$2
  stat=
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  set -- ${stat##*) }
  [ "$1" != Z ] && [ "${20}" = "$want" ]
}
while runs "$0" "$1" && runs "$2" "$3"; do sleep 2; done
runs "$2" "$3" && kill "$2" 2>/dev/null
exit 0)",
            std::to_string(service),
            std::to_string(serviceStarted),
            std::to_string(server),
            std::to_string(serverStarted)};
}

namespace {

/// A child whose standard input and output are the null device; its standard error is piped or not.
SpawnRequest request(std::string executable, std::vector<std::string> arguments,
                     const Environment& environment, SpawnRequest::Errors errors) {
    SpawnRequest request;
    request.executable = std::move(executable);
    request.arguments = std::move(arguments);
    request.environment = environment;
    request.output = SpawnRequest::Output::null;
    request.errors = errors;
    return request;
}

// Runs on its own thread, since it blocks for as long as the model takes to load. Returns once the
// server is healthy and throws otherwise; the caller carries the exception to the strand.
void boot(const std::string& server, const std::string& folder, int port,
          const std::optional<std::string>& cache, const std::shared_ptr<ModelServer::Box>& box) {
    using State = ModelServer::Box::State;
    const auto name = nameOf(folder);
    auto environment = Subprocess::baseEnvironment();
    environment["NO_PROXY"] = "*";
    environment["no_proxy"] = "*";

    auto check =
        Subprocess::run(server, {"--check-model", folder}, std::nullopt, environment, std::nullopt, 120);
    auto verdict = nlohmann::json::parse(check.text(), nullptr, false);
    // Looked at before the exit status, so that a clear refusal gives its own message even if the
    // check also failed. Output that isn't such a JSON object falls through to the status test.
    if (verdict.is_object() && verdict.contains("supported") && verdict["supported"].is_boolean() &&
        !verdict["supported"].get<bool>()) {
        bool hasMessage = verdict.contains("message") && verdict["message"].is_string();
        throw HostError(hasMessage ? verdict["message"].get<std::string>()
                                   : name + " cannot be loaded by R-Odez's model server.");
    }
    if (!check.ok())
        throw HostError("R-Odez's model server could not read " + name + ". " + check.errorText());

    if (cache) {
        std::error_code ignored;
        fs::create_directories(*cache, ignored);
    }
    // A stop during the check found no process to end, so only the flag tells of it.
    if (box->state.withLock([](State& s) { return s.stopped; }))
        throw HostError("The local model server was stopped before it started.");
    auto process = std::make_shared<ChildProcess>(request(server, ModelServer::arguments(folder, port, cache),
                                                          environment, SpawnRequest::Errors::pipe));
    // Started before the health polling, so the server can't block on a full error pipe while it
    // loads.
    box->reader = std::thread([box = box.get(), output = std::move(process->errors)] {
        pthread_setname_np(pthread_self(), "fb.model.log");
        char buffer[4096];
        for (;;) {
            auto count = ::read(output.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            box->state.withLock([&](State& s) {
                s.log = TextBound::tail(
                    s.log + decodeUTF8(std::string_view(buffer, static_cast<std::size_t>(count))), 2000);
            });
        }
        box->state.withLock([](State& s) { s.logEnded = true; });
    });
    // Testing the flag and storing the process under one lock leaves no gap: either stop() finds
    // the process and ends it, or this thread sees the flag and ends it below.
    bool stoppedMeanwhile = box->state.withLock([&](State& s) {
        if (!s.stopped) s.process = process;
        return s.stopped;
    });
    if (stoppedMeanwhile) {
        ProcessTree::terminate(process->pid(), 3);
        throw HostError("The local model server was stopped before it started.");
    }

    // The watchdog ends the server as soon as this process is gone, however it ended.
    try {
        // Process ids are reused, so each is paired with its start time.
        auto own = ProcessTree::info(::getpid());
        auto server = ProcessTree::info(process->pid());
        // Caught just below, so it only skips the watchdog; the polling loop then notices that the
        // server has ended.
        if (!own || !server) throw HostError("The local model server ended as it started.");
        auto watchdog = std::make_shared<ChildProcess>(request(
            "/bin/sh", ModelServer::watchdog(::getpid(), own->startTicks, process->pid(), server->startTicks),
            environment, SpawnRequest::Errors::null));
        // The same handover as for the process: if stop() came first it never saw this watchdog,
        // so it is signalled here.
        bool kept = box->state.withLock([&](State& s) {
            if (!s.stopped) s.watchdog = watchdog;
            return !s.stopped;
        });
        if (!kept) watchdog->signal(SIGTERM);
    } catch (const HostError&) {
        // The server runs on without a watchdog.
    }

    auto deadline = std::chrono::steady_clock::now() + 180s;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            box->stop();
            throw HostError(name + " did not finish loading within three minutes.");
        }
        if (!process->isRunning() || box->state.withLock([](State& s) { return s.stopped; })) {
            // Let the reader take in what the server wrote before it ended.
            for (int i = 0; i < 100 && !box->state.withLock([](State& s) { return s.logEnded; }); ++i)
                std::this_thread::sleep_for(10ms);
            auto lines = lastLines(box->state.withLock([](State& s) { return s.log; }));
            throw HostError("The local model server stopped while loading " + name + "." +
                            (lines.empty() ? "" : " " + lines));
        }
        if (healthy(port)) return;
        std::this_thread::sleep_for(250ms);
    }
}

} // namespace

ModelServer::ModelServer(asio::any_io_executor executor, double idleLimit, std::optional<std::string> cache,
                         std::function<Date()> clock)
    : strand(asio::make_strand(executor)), idleLimit(idleLimit), cache(std::move(cache)),
      clock(std::move(clock)) {}

// The operations' coroutines hold a plain pointer to this object, so none may still be under way
// here. This runs on the caller's thread, not on the strand.
ModelServer::~ModelServer() {
    stopServing();
}

// Acquire compares these strings to tell whether two requests mean the same model. With
// HOME=/home/u, "~/m/../n/" gives "/home/u/n". A link and its target remain two different models.
std::string ModelServer::folder(const std::string& path) {
    std::string expanded = path;
    // Only the user's own tilde is expanded; "~name/x" is taken as a relative path.
    if (expanded == "~" || expanded.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        const passwd* entry = home ? nullptr : ::getpwuid(::getuid());
        expanded = std::string(home ? home : entry ? entry->pw_dir : "") + expanded.substr(1);
    }
    fs::path absolute = fs::path(expanded).is_absolute() ? fs::path(expanded) : fs::current_path() / expanded;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::optional<std::string> ModelServer::executable(const std::string& cli) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(cli, error);
    if (error) resolved = cli;
    // Three levels up from the resolved program: "/opt/app/a/b/cli" leads to
    // "/opt/app/mlx-runtime/bin/gcode-mlx-server".
    auto program = resolved.parent_path().parent_path().parent_path() / "mlx-runtime/bin/gcode-mlx-server";
    if (!fs::is_regular_file(program, error) || ::access(program.c_str(), X_OK) != 0) return std::nullopt;
    return program.string();
}

std::vector<std::string> ModelServer::arguments(const std::string& folder, int port,
                                                const std::optional<std::string>& cache) {
    std::vector<std::string> arguments = {
        "--model", folder, "--host", "127.0.0.1", "--port", std::to_string(port), "--alias", alias};
    if (cache)
        arguments.insert(arguments.end(),
                         {"--prompt-cache-dir", *cache, "--prompt-cache-gb", std::to_string(cacheLimitGB)});
    return arguments;
}

// Also names a model that is still loading, because the record is made as soon as its start
// begins.
asio::awaitable<std::optional<std::string>> ModelServer::model() {
    co_return co_await asio::co_spawn(
        strand,
        [this]() -> asio::awaitable<std::optional<std::string>> {
            co_return serving ? std::optional(serving->model) : std::nullopt;
        },
        asio::use_awaitable);
}

asio::awaitable<std::string> ModelServer::acquire(std::string model, std::string cli, UUID user) {
    co_return co_await asio::co_spawn(strand, acquireHere(std::move(model), std::move(cli), user),
                                      asio::use_awaitable);
}

// Has to run on the strand. Nothing before the wait suspends, so choosing, replacing and recording
// a server is one step as seen by the other operations.
asio::awaitable<std::string> ModelServer::acquireHere(std::string model, std::string cli, UUID user) {
    auto path = folder(model);
    std::error_code error;
    if (!fs::is_directory(path, error))
        throw HostError("There is no model folder at " + path +
                        ". Choose the local model again in Settings \u203A Agents.");
    // A server for the same folder that is alive, or still starting, is shared. One for another
    // folder is replaced only if nobody holds it, and the caller's own hold counts too. A dead one
    // is replaced whoever holds it.
    if (serving && !(serving->model == path && serving->box->isAlive())) {
        if (!serving->users.empty() && serving->box->isAlive())
            throw HostError("Another local model (" + nameOf(serving->model) +
                            ") is in use. Local models run one at a time; try again when its task ends.");
        stopServing();
    }
    if (!serving) {
        auto server = executable(cli);
        if (!server)
            throw HostError("R-Odez's model server was not found next to its CLI at " + cli +
                            ". Install the R-Odez app to run a local model.");
        auto port = Cage::freePort();
        if (!port) throw HostError("Could not pick a port for the local model server.");
        auto box = std::make_shared<Box>();
        auto ready = std::make_shared<Ready>(strand);
        // The thread gets copies and no pointer to this object. Its reference to Ready is weak
        // because Ready joins the thread: a strong one could make the thread destroy Ready and
        // join itself.
        ready->boot = std::thread([server = *server, path, port = *port, cache = cache, box,
                                   weak = std::weak_ptr<Ready>(ready), strand = strand] {
            pthread_setname_np(pthread_self(), "fb.model.boot");
            std::exception_ptr failure;
            try {
                boot(server, path, port, cache, box);
            } catch (...) {
                failure = std::current_exception();
            }
            // Posted so that the result is set on the strand. A waiter there either sees done
            // before it waits or is already waiting when the cancel comes, so no wake-up is lost.
            asio::post(strand, [weak, failure] {
                if (auto ready = weak.lock()) {
                    ready->done = true;
                    ready->error = failure;
                    ready->timer.cancel();
                }
            });
        });
        serving =
            Serving{path, "http://127.0.0.1:" + std::to_string(*port) + "/v1", {}, std::nullopt, ready, box};
    }
    // Recorded before the wait, so that a sweep doesn't take a server that is still loading for an
    // idle one. Users form a set: acquiring twice under one id is undone by a single release.
    serving->users.insert(user);
    serving->idleSince.reset();

    // A copy, because other operations may reset or replace the record while this one is
    // suspended. It also keeps Ready and the box alive.
    auto mine = *serving;
    while (!mine.ready->done)
        co_await mine.ready->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (!mine.ready->error) co_return mine.baseURL;
    // Several waiters may wake to the same failure. The first clears the record; the box
    // comparison keeps a later one from stopping a new server started since.
    if (serving && serving->box == mine.box) stopServing();
    std::rethrow_exception(mine.ready->error);
}

asio::awaitable<void> ModelServer::release(UUID user) {
    co_await asio::co_spawn(
        strand,
        [this, user]() -> asio::awaitable<void> {
            // An unknown or repeated release changes nothing, so it can't restart the idle time.
            if (!serving || serving->users.erase(user) == 0) co_return;
            if (serving->users.empty()) serving->idleSince = clock();
        },
        asio::use_awaitable);
}

asio::awaitable<void> ModelServer::sweep(Date now) {
    co_await asio::co_spawn(
        strand,
        [this, now]() -> asio::awaitable<void> {
            if (!serving) co_return;
            // Strictly more than the limit: with a limit of 600, a server idle for exactly 600
            // seconds stays. Without a noted time the idle span counts as zero.
            bool idleTooLong =
                serving->users.empty() && now.secondsSince(serving->idleSince.value_or(now)) > idleLimit;
            // A dead server is cleared even while users still hold it.
            if (!serving->box->isAlive() || idleTooLong) stopServing();
        },
        asio::use_awaitable);
}

// Ends the server whoever holds it. An acquire still waiting for the load gets an error, and a
// later one starts afresh.
asio::awaitable<void> ModelServer::stop() {
    co_await asio::co_spawn(
        strand,
        [this]() -> asio::awaitable<void> {
            stopServing();
            co_return;
        },
        asio::use_awaitable);
}

void ModelServer::stopServing() {
    // The stop comes before the reset: dropping the last reference to Ready joins the boot thread,
    // which gives up early only if it finds the flag set.
    if (serving) serving->box->stop();
    serving.reset();
}

} // namespace fb
