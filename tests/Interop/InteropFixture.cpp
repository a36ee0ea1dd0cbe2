/*
 * Runs the real service as a child process for each test, points one agent harness at a scripted
 * model server, and reads the results back through the client. SetUp isolates the environment,
 * makes a repository, starts the service and registers the project. A scenario then calls
 * startModel, harnessConfig and configure in that order, because the configuration needs the
 * model's port. Requests go through `client` on the `io` thread, and progress is seen by polling
 * sync rather than by waiting for events. Logs, scripts and harness homes lie below `root`, whose
 * path also marks the agents' processes for agentProcesses.
 */
#include "InteropFixture.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Subprocess.hpp"
#include "tests/TestRepository.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

extern char** environ;

namespace fb::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

/// What every process of this test's agents carries in its environment, so that a stray one is found.
constexpr const char* markName = "FB_INTEROP_MARK";

/// The longest wait for one step of a scenario: the harnesses are slow to start on a loaded machine.
constexpr auto stepLimit = 120s;

// Reads the variables at the time of the call, so what SetUp has set by then is included. Each
// entry is split at its first '=' only: "A=b=c" gives A with the value "b=c". Entries without one
// are skipped.
Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

// A file that is missing or cannot be read gives an empty string, not an error. agentProcesses
// relies on this, since a process can end between being listed and being read.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A variable that is set but empty counts as unset and gives the fallback.
std::string variable(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

std::string builtProgram(const std::string& name) {
    // Normalizing folds the ".." that installedHarness passes in: with /w/build/bin as the folder,
    // "../harnesses" becomes /w/build/harnesses. Relative folders are taken from the working
    // directory.
    return fs::absolute(fs::path(variable("FB_TEST_BIN", "build/bin")) / name).lexically_normal().string();
}

std::string installedHarness(AgentKind agent) {
    fs::path folder = variable("FB_HARNESSES", builtProgram("../harnesses"));
    auto program = fs::absolute(folder / "node_modules/.bin" / std::string(*executableName(agent)));
    std::error_code error;
    // The overload with an error code does not throw: a path that cannot be examined counts as not
    // installed.
    return fs::exists(program, error) ? program.lexically_normal().string() : "";
}

std::string rowName(AgentKind agent) {
    std::string name;
    // Keeps letters and digits only, as GoogleTest wants for the names of parameterized tests. The
    // cast matters because std::isalnum is undefined for negative char values, which bytes outside
    // ASCII can have.
    for (char c : label(agent))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

void InteropFixture::SetUp() {
    // The service and its agents see only folders of this test.
    for (auto [name, place] : {std::pair{"HOME", "home"},
                               {"XDG_DATA_HOME", "share"},
                               {"XDG_CONFIG_HOME", "config"},
                               {"XDG_STATE_HOME", "state"},
                               {"XDG_CACHE_HOME", "cache"}})
        ::setenv(name, folder(place).c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo = support::makeRepository(root.path);
    // Must follow the setenv calls above: the service gets a copy of this process's environment
    // when it starts, and later changes would not reach it.
    startService();
    Receipt added = command(CommandOp{CommandOp::addProject{repo.string()}});
    ASSERT_TRUE(added.ok) << added.message;
    project = added.entity.value_or(UUID{});
}

// The order matters: the log is printed while `root` still exists, the service ends while its
// agents' models still run, and `io` stops last because the client and the child processes work on
// its executor.
void InteropFixture::TearDown() {
    if (HasFailure()) {
        std::string log = readFile(root.path / "service.log");
        // At most the last 6000 bytes: a log of 10000 bytes is printed from offset 4000, a shorter
        // one from its start.
        std::cout << "The service's last words:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
    client.reset();
    // A test may have ended the service itself, and endService leaves the pointer empty.
    if (service) endService(SIGTERM);
    for (auto& [agent, model] : models)
        model.first->terminate(1);
    io.stop();
}

void InteropFixture::startService() {
    // Its standard error goes to a file of the test's (all of it: FERN_BRIGHT_TRACE writes every frame).
    std::string log = (root.path / "service.log").string();
    // The shell only redirects standard error. "sh" fills $0, the log path is $1, and after the
    // shift "$@" is the host's command line, so paths with spaces need no quoting. exec keeps the
    // process id, so endService signals the host and not a shell around it. Appending keeps the
    // earlier output when a test restarts the service.
    service = std::make_unique<LineProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "log=$1; shift; exec \"$@\" 2>>\"$log\"", "sh", log,
                                 builtProgram("FernbrightHost"), "--variant", "interop", "--data",
                                 data.string()},
        root.path.string(), currentEnvironment(), '\n', std::nullopt, io.io.get_executor());
    // A change of an agent's settings is answered once its discovery probes have run, which on a loaded
    // machine can take longer than the app's 30 seconds (OpenCode's alone may take 40).
    client = std::make_unique<XPCHost>(io.io.get_executor(), LocalService("interop"),
                                       XPCHost::Settings{stepLimit, LocalService::team()});
    bool answered = eventually(
        [&] {
            // A HostError here means "not yet" and leads to another try; any other exception ends
            // the wait and reaches the test.
            try {
                sync();
                return true;
            } catch (const HostError&) {
                return false;
            }
        },
        stepLimit, 50ms);
    ASSERT_TRUE(answered) << "the service did not answer: " << readFile(log);
}

// Needs a started service. Afterwards both `client` and `service` are empty, so startService must
// run again before the next request.
int InteropFixture::endService(int signal) {
    client.reset();
    service->signal(signal);
    EXPECT_TRUE(eventually([&] { return !service->isRunning(); }, stepLimit, 20ms))
        << "the service outlived signal " << signal;
    // The exit status is known once its output was read to the end.
    eventually([&] { return service->exitStatus().has_value(); }, 10s, 10ms);
    // -1 stands for a status that did not become known within the ten seconds.
    int status = service->exitStatus().value_or(-1);
    service.reset();
    return status;
}

void InteropFixture::startModel(AgentKind agent, const std::string& script) {
    std::string mode = agent == AgentKind::claude  ? "anthropic"
                       : agent == AgentKind::codex ? "responses"
                                                   : "chat";
    // OpenCode's cage has no route to 127.0.0.1, and NO_PROXY would keep it off the gate.
    std::string address = agent == AgentKind::opencode ? "127.0.0.2" : "127.0.0.1";
    std::string name(rawValue(agent));
    std::string scriptFile = (root.path / ("script-" + name + ".json")).string();
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the program that reads it starts.
    std::ofstream(scriptFile) << script;
    // There is one log path for all agents, so each start redirects modelRequests to the new log,
    // even while other models go on.
    modelLog = (root.path / ("requests-" + name + ".jsonl")).string();
    models.erase(agent);
    auto model = std::make_unique<LineProcess>(
        builtProgram("fake-model-api"),
        std::vector<std::string>{"--mode", mode, "--listen", address, "--script", scriptFile, "--log",
                                 modelLog},
        root.path.string(), Subprocess::baseEnvironment(), '\n', std::nullopt, io.io.get_executor());
    std::optional<std::string> port;
    // The first line the program prints is its port. It can differ after a restart, so a
    // configuration made earlier by harnessConfig may point to the old one.
    eventually([&] { return (port = model->lines().tryNext()).has_value(); }, 30s, 10ms);
    ASSERT_TRUE(port) << "fake-model-api printed no port: " << model->stderrTail();
    // Recorded only once the port is known, so harnessConfig finds no half-started model here.
    models[agent] = {std::move(model), *port};
}

std::vector<Json> InteropFixture::modelRequests() const {
    std::vector<Json> requests;
    std::istringstream lines(readFile(modelLog));
    for (std::string line; std::getline(lines, line);)
        if (auto request = Json::parse(line, nullptr, false); !request.is_discarded())
            requests.push_back(std::move(request));
    return requests;
}

AgentConfig InteropFixture::harnessConfig(AgentKind agent) {
    AgentConfig config;
    config.path = installedHarness(agent);
    // Must be the same choice as in startModel, or the harness calls an address where its model
    // does not listen.
    std::string address = agent == AgentKind::opencode ? "127.0.0.2" : "127.0.0.1";
    auto model = models.find(agent);
    std::string base = "http://" + address + ":" + (model == models.end() ? "" : model->second.second);
    switch (agent) {
    case AgentKind::claude:
        config.environment = {{"ANTHROPIC_BASE_URL", base},
                              {"ANTHROPIC_API_KEY", "dummy"},
                              {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                              {"DISABLE_AUTOUPDATER", "1"},
                              {"HOME", folder("claude-home")},
                              {"CLAUDE_CONFIG_DIR", folder("claude-config")}};
        break;
    case AgentKind::codex: {
        auto home = folder("codex-home");
        // The file is written anew on each call, so it follows the current port. With no retries a
        // failed request is not repeated, which keeps the request log in step with the script.
        std::ofstream(home + "/config.toml") << "model = \"fake-model\"\n"
                                                "model_provider = \"fake\"\n\n"
                                                "[model_providers.fake]\n"
                                                "name = \"Fake\"\n"
                                                "base_url = \"" +
                                                    base +
                                                    "/v1\"\n"
                                                    "wire_api = \"responses\"\n"
                                                    "request_max_retries = 0\n"
                                                    "stream_max_retries = 0\n";
        // Codex puts its sandbox's helper beside CODEX_HOME only outside the temporary folder.
        config.environment = {
            {"HOME", folder("codex-user")}, {"CODEX_HOME", home}, {"TMPDIR", folder("codex-tmp")}};
        break;
    }
    default: {
        // A model entry with its costs and limits: without them OpenCode sends no usage update, and a
        // spending budget is never reached.
        Json fake = {{"name", "Fake model"},
                     {"tool_call", true},
                     {"cost", {{"input", 1000}, {"output", 1000}}},
                     {"limit", {{"context", 200000}, {"output", 8192}}}};
        Json provider = {{"npm", "@ai-sdk/openai-compatible"},
                         {"name", "Fake"},
                         {"options", {{"baseURL", base + "/v1"}, {"apiKey", "dummy"}}},
                         {"models", {{"fake-model", fake}}}};
        // The small model is the fake one too, so that side tasks such as titles also go to the
        // scripted server.
        Json content = {{"provider", {{"fake", provider}}},
                        {"model", "fake/fake-model"},
                        {"small_model", "fake/fake-model"},
                        {"enabled_providers", {"fake"}}};
        config.environment = {{"HOME", folder("opencode-home")},
                              {"XDG_CONFIG_HOME", folder("opencode-config")},
                              {"XDG_DATA_HOME", folder("opencode-data")},
                              {"XDG_CACHE_HOME", folder("opencode-cache")},
                              {"XDG_STATE_HOME", folder("opencode-state")},
                              {"OPENCODE_DISABLE_MODELS_FETCH", "true"},
                              {"OPENCODE_DISABLE_AUTOUPDATE", "true"},
                              {"OPENCODE_DISABLE_LSP_DOWNLOAD", "true"},
                              {"OPENCODE_CONFIG_CONTENT", content.dump()}};
        // Provider and model keys joined by a slash; both must match the keys used in the JSON
        // above.
        config.model = "fake/fake-model";
        config.hosts = {address};
    }
    }
    // Comes after the switch because each case assigns the whole environment and would drop a mark
    // set earlier. Child processes inherit it, which is how agentProcesses finds them.
    config.environment[markName] = root.path.string();
    return config;
}

void InteropFixture::configure(AgentKind agent, AgentConfig config) {
    // Starts from the stored settings, so that the entries of other agents survive the update.
    HostSettings settings = sync().settings;
    settings.agents[std::string(rawValue(agent))] = std::move(config);
    settings.fallback = false;
    Receipt stored = command(CommandOp{CommandOp::updateSettings{settings}});
    ASSERT_TRUE(stored.ok) << stored.message;
}

SyncReply InteropFixture::sync() {
    // A reply of another kind makes std::get throw std::bad_variant_access, which startService's
    // loop does not catch.
    return std::get<Response::sync>(send(Request{Request::sync{SyncCursor{}}}).value)._0;
}

Receipt InteropFixture::command(CommandOp op) {
    return std::get<Response::receipt>(
               send(Request{Request::command{Command{UUID::random(), std::move(op)}}}).value)
        ._0;
}

TaskRecord InteropFixture::task(const UUID& id) {
    // The loop keeps the whole temporary reply alive because it binds directly to a member of it;
    // going through a function that returns a reference would not.
    for (TaskRecord& each : sync().tasks)
        if (each.id == id) return each;
    ADD_FAILURE() << "no task " << id.string();
    return {};
}

std::vector<TimelineItem> InteropFixture::timeline(const UUID& id) {
    Response page = send(Request{Request::timeline{id, std::numeric_limits<std::int64_t>::max(), 500}});
    return std::get<Response::timeline>(page.value)._0;
}

TaskRecord InteropFixture::waitFor(const UUID& id, const std::function<bool(const TaskRecord&)>& done,
                                   const std::string& what) {
    // Lives outside the lambda, so that after a timeout the message and the caller still get the
    // last state seen.
    TaskRecord found;
    bool reached = eventually(
        [&] {
            found = task(id);
            // The harnesses' own reaches for the network (updates, packages) are refused, as a user would.
            if (found.state == TaskState::waitingApproval && found.approval &&
                found.approval->state == ApprovalState::pending &&
                found.approval->command.starts_with("Connect to ")) {
                std::cout << "denied: " << found.approval->command << "\n";
                command(CommandOp{CommandOp::decide{id, found.approval->id, false}});
                // `found` predates the decision, so `done` is not asked about it; the next round
                // fetches a fresh record. Approvals for other commands do reach `done`.
                return false;
            }
            return done(found);
        },
        stepLimit, 50ms);
    EXPECT_TRUE(reached) << "waited in vain for " << what << ": the task stayed " << rawValue(found.state)
                         << " (" << found.activity << "; " << found.note << ")";
    return found;
}

std::optional<std::string> InteropFixture::onBranch(const std::string& branch, const std::string& path) {
    // "main:README" names the file as committed on that branch, so no checkout is needed and
    // uncommitted changes do not show.
    auto shown = Subprocess::run("/usr/bin/git", {"show", branch + ":" + path}, repo.string(), std::nullopt,
                                 std::nullopt, 30);
    if (shown.status != 0) return std::nullopt;
    return shown.text();
}

std::vector<std::string> InteropFixture::agentProcesses() const {
    std::string mark = std::string(markName) + "=" + root.path.string();
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        // Only names made of digits are processes: "4711" passes, while "self" is skipped and so
        // lists nothing twice.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string environment = readFile(entry.path() / "environ");
        std::istringstream variables(environment);
        for (std::string variable; std::getline(variables, variable, '\0');) {
            // Entries end in a zero byte and are compared whole, so a root whose path merely
            // begins with this one does not match.
            if (variable != mark) continue;
            std::string command = readFile(entry.path() / "cmdline");
            // The arguments in cmdline are separated by zero bytes, which become spaces for the
            // printed line.
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.push_back(name + " " + command.substr(0, 160));
            break;
        }
    }
    return found;
}

std::string InteropFixture::folder(const std::string& name) {
    auto path = root.path / name;
    // An existing folder is no error, so the same name gives the same folder with its contents: a
    // second harnessConfig for an agent finds the state its harness left.
    fs::create_directories(path);
    return path.string();
}

} // namespace fb::test
