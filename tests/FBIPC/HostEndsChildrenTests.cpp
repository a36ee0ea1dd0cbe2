// The real FernbrightHost ends every child it started when it ends, however it ends: killed while an
// agent works (the agent, a command the agent left running, even in a session of its own, and the keepers
// go within seconds, and the command's next write never comes), and stopped while an agent check still
// runs. What an agent, a check or a git hook detached (under nohup, in a session of its own) ends with
// the run or the check that started it, and with the service, also what a helper that ignores SIGTERM
// keeps starting; another task's helpers run on.

#include "FBCore/ProcessTree.hpp"
#include "FBCore/TaskStates.hpp"

#include "HostProgramFixture.hpp"

#include "tests/ClaudeStandIn.hpp"
#include "tests/DetachedHelpers.hpp"
#include "tests/TestCgroups.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PidsLimit;
using test::ServiceCgroup;

/// What may pass between the end of a run or of the service and the end of everything it started. The
/// keeper alone takes its grace of two seconds and a few looks, which a loaded machine slows many times;
/// what the helpers run lasts minutes, so an end within this bound is still their end, not their own.
constexpr auto endTime = 20s;

/// A process id a stand-in wrote into a file (echo $$ outside any namespace), once the file holds one.
std::optional<pid_t> pidIn(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid > 1 ? std::optional(pid) : std::nullopt;
}

/// A stand-in for an agent's program: a shell script in its own folder that answers the checks itself and
/// runs the fake agent with the folder's scenario otherwise.
fs::path standIn(const fs::path& folder, const std::string& name, const std::string& answers) {
    fs::create_directories(folder);
    fs::path script = folder / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << answers << "FAKE_AGENT_SCENARIO='" << (folder / "scenario.json").string()
                          << "' FAKE_AGENT_RECORD='" << folder.string() << "' exec '"
                          << test::program("fake-agent") << "' \"$@\"\n";
    fs::permissions(script, fs::perms(0755));
    return script;
}

/// How a task's run ends: stopped, with the service killed (SIGKILL), or by the end of its turn.
enum class Ending { stopped, serviceKilled, ownEnd };

class HostEndsChildrenTest : public test::HostProgramFixture {
public:
    /// Prompts of agents that leave `lingering` running in their own ways.
    std::string claudeStandIn() { return claude(false, false); }
    std::string claudeStandInIgnoringTerm() { return claude(true, false); }
    std::string claudeStandInWithADetachedHelper() { return claude(false, true); }
    std::string demoAgent() { return "@run " + lingering(); }

protected:
    /// A Claude Code stand-in that leaves `lingering` running in the background, as a harness's tool
    /// runs a command, and works on; with `ignoresTerm` it and its command ignore SIGTERM; with `detached`
    /// the command leads a session of its own, as a harness's own watchdog does.
    std::string claude(bool ignoresTerm, bool detached);
    /// A Claude Code stand-in whose one turn runs `command` as a harness's tool does, then ends, or works on.
    void claudeRuns(const std::string& command, bool endsItsTurn, bool ignoresTerm = false);
    /// The command an agent leaves running: it records its tmux folder and its pid, then writes z.txt four
    /// seconds later (past the grace a command that ignores SIGTERM gets).
    std::string lingering() const {
        return "echo \"$TMUX_TMPDIR\" > " + (work / "command.tmux").string() + "; " +
               test::writesOwnPid(work / "command.pid") + "; sleep 4; touch " + (work / "z.txt").string() +
               "; sleep 300";
    }
    UUID addProject() {
        Receipt made =
            command(Command{UUID::random(), CommandOp{CommandOp::addProject{makeRepo().string()}}});
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }
    UUID startIn(const UUID& project, AgentKind kind, const std::string& prompt) {
        NewTask task;
        task.projectID = project;
        task.prompt = prompt;
        task.agent = kind;
        task.access = AccessMode::supervised;
        Receipt receipt = io.run(client->submit(CommandOp{CommandOp::createTask{task}}));
        EXPECT_TRUE(receipt.ok) << receipt.message;
        return receipt.entity.value_or(UUID{});
    }
    UUID start(AgentKind kind, const std::string& prompt) { return startIn(addProject(), kind, prompt); }
    /// The host's descendants and the members of the process groups they lead.
    std::set<pid_t> startedByHost() {
        auto below = ProcessTree::descendants(host->pid());
        std::set<pid_t> all(below.begin(), below.end());
        for (pid_t pid : below)
            for (pid_t member : ProcessTree::members(pid))
                all.insert(member);
        return all;
    }
    static bool anyAlive(const std::set<pid_t>& pids) {
        return std::any_of(pids.begin(), pids.end(), ProcessTree::isAlive);
    }
    /// Ends the task's run as `how` says: stopped, with the service killed, or by the end of its turn (then
    /// saved and offered for review as any run, within moments rather than minutes).
    void endRun(Ending how, const UUID& task) {
        switch (how) {
        case Ending::stopped: {
            Receipt stopped = command(Command{UUID::random(), CommandOp{CommandOp::stop{task}}});
            EXPECT_TRUE(stopped.ok) << stopped.message;
            settled(task);
            break;
        }
        case Ending::serviceKilled:
            ::kill(host->pid(), SIGKILL);
            host->wait();
            host.reset();
            break;
        case Ending::ownEnd:
            EXPECT_TRUE(test::eventually([&] { return stateOf(task) == TaskState::reviewReady; }, 60s, 100ms))
                << "still " << rawValue(stateOf(task)) << " a minute after the turn ended";
            break;
        }
    }
    TaskState stateOf(const UUID& id) {
        for (const TaskRecord& task : sync().tasks)
            if (task.id == id) return task.state;
        return TaskState::failed;
    }
    static void killAll(const std::set<pid_t>& pids) {
        for (pid_t pid : pids)
            if (ProcessTree::isAlive(pid)) ::kill(pid, SIGKILL);
    }
    static std::string listed(const std::set<pid_t>& pids) {
        std::string text;
        for (pid_t pid : pids) {
            if (!ProcessTree::isAlive(pid)) continue;
            // Empty once it went meanwhile.
            std::string line = ProcessTree::procFile(pid, "cmdline", 4096).value_or("");
            std::replace(line.begin(), line.end(), '\0', ' ');
            text += std::to_string(pid) + ": " + line + "\n";
        }
        return text;
    }

    /// A command that waits until `go` is called, then goes on (once).
    std::string waitsForGo() const {
        std::string file = "'" + (work / "go").string() + "'";
        return "until [ -e " + file + " ]; do sleep 0.01; done; rm -f " + file;
    }
    void go() const { std::ofstream(work / "go").flush(); }

    fs::path work = root.path / "work";
};

/// How an agent at work is set up: the kind it runs as, its task's prompt, and the stand-in it needs.
struct AgentAtWork {
    const char* name;
    AgentKind kind;
    /// Makes what the agent needs and returns the prompt.
    std::string (HostEndsChildrenTest::*prepare)();
};

void PrintTo(const AgentAtWork& agent, std::ostream* out) {
    *out << agent.name;
}

std::string HostEndsChildrenTest::claude(bool ignoresTerm, bool detached) {
    // In the background: it leaves the agent's tree at once.
    claudeRuns(std::string(detached ? "setsid " : "") + "sh -c '" + lingering() + "' >/dev/null 2>&1 &",
               false, ignoresTerm);
    return "Work on it.";
}

void HostEndsChildrenTest::claudeRuns(const std::string& command, bool endsItsTurn, bool ignoresTerm) {
    fs::path folder = root.path / "claude";
    nlohmann::json steps = test::claudeOpensItsTurnRunning(command);
    if (endsItsTurn)
        steps.push_back({{"send", {{"type", "result"}, {"subtype", "success"}, {"result", "Done."}}}});
    else
        steps.push_back({{"sleep", 300000}});
    fs::create_directories(folder);
    std::ofstream(folder / "scenario.json")
        << nlohmann::json{{"ignoreTerm", ignoresTerm}, {"steps", steps}}.dump();
    fs::path claude = standIn(folder, "claude",
                              "case \"$1\" in --version) echo '2.1.0 (Claude Code)'; exit 0;; auth) echo "
                              "'{\"loggedIn\":true,\"authMethod\":\"claude.ai\"}'; exit 0;; esac\n");
    usePath(AgentKind::claude, claude);
    awaitUsable(AgentKind::claude);
}

class AgentAtWorkTest : public HostEndsChildrenTest, public ::testing::WithParamInterface<AgentAtWork> {};

TEST_P(AgentAtWorkTest, AKilledServiceTakesTheAgentAndWhatItStartedAlong) {
    fs::create_directories(work);
    launch();
    firstSync();
    std::string prompt = (this->*GetParam().prepare)();
    UUID task = start(GetParam().kind, prompt);
    ASSERT_TRUE(test::eventually([&] { return test::pidIn(work / "command.pid") > 0; }, 120s, 20ms))
        << "the agent's command never ran";
    waitFor(task, TaskState::running);

    std::set<pid_t> started = startedByHost();
    started.insert(test::pidIn(work / "command.pid"));
    ::kill(host->pid(), SIGKILL);
    auto killed = std::chrono::steady_clock::now();
    host->wait();
    host.reset();

    EXPECT_TRUE(test::eventually([&] { return !anyAlive(started); }, endTime, 20ms))
        << "still alive " << endTime.count() << " s after the service:\n"
        << listed(started);
    // The tmux folder made for it goes too.
    std::string tmux;
    std::getline(std::ifstream(work / "command.tmux"), tmux);
    EXPECT_TRUE(tmux.starts_with("/tmp/fernbright-")) << tmux;
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(tmux); }, endTime, 20ms))
        << "the tmux folder " << tmux << " outlived the service";
    std::this_thread::sleep_until(killed + 5s);
    EXPECT_FALSE(fs::exists(work / "z.txt")) << "the agent's command went on writing";
    for (pid_t pid : started)
        if (ProcessTree::isAlive(pid)) ::kill(pid, SIGKILL);
}

const AgentAtWork agentsAtWork[] = {
    {"ClaudeCodeStandInWithABackgroundCommand", AgentKind::claude, &HostEndsChildrenTest::claudeStandIn},
    {"ClaudeCodeStandInIgnoringTerm", AgentKind::claude, &HostEndsChildrenTest::claudeStandInIgnoringTerm},
    {"ClaudeCodeStandInWithADetachedHelper", AgentKind::claude,
     &HostEndsChildrenTest::claudeStandInWithADetachedHelper},
    {"DemoAgentRunningACommand", AgentKind::mock, &HostEndsChildrenTest::demoAgent},
};

INSTANTIATE_TEST_SUITE_P(Agents, AgentAtWorkTest, ::testing::ValuesIn(agentsAtWork),
                         [](const auto& info) { return std::string(info.param.name); });

// Its namespace's /proc is its own: a sandbox the harness starts (Claude Code's, bubblewrap) works there.
TEST_F(HostEndsChildrenTest, AnAgentHarnessSeesItsOwnNamespaceInProcAndItsSandboxRuns) {
    if (!fs::exists("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not here";
    fs::create_directories(work);
    launch();
    firstSync();
    fs::path seen = work / "seen", sandboxed = work / "sandboxed";
    claudeRuns(
        "readlink /proc/self/ns/pid > '" + seen.string() +
            "'; bwrap --unshare-user --unshare-pid --die-with-parent --ro-bind / / --dev /dev --proc /proc "
            "--bind '" +
            work.string() + "' '" + work.string() + "' sh -c 'echo sandboxed > \"" + sandboxed.string() +
            "\"' 2>> '" + sandboxed.string() + "'",
        true);
    UUID task = start(AgentKind::claude, "Work on it.");
    waitFor(task, TaskState::reviewReady);
    std::string namespaceSeen, sandbox;
    std::getline(std::ifstream(seen), namespaceSeen);
    std::getline(std::ifstream(sandboxed), sandbox);
    std::error_code error;
    EXPECT_FALSE(namespaceSeen.empty());
    EXPECT_NE(namespaceSeen, fs::read_symlink("/proc/self/ns/pid", error).string())
        << "the harness ran in this process's namespace";
    EXPECT_EQ(sandbox, "sandboxed");
    EXPECT_EQ(terminate(), 0);
}

TEST_F(HostEndsChildrenTest, TheServicesStopEndsAnAgentCheckStillRunning) {
    fs::create_directories(work);
    fs::path folder = root.path / "opencode";
    fs::create_directories(folder);
    fs::path opencode = folder / "opencode";
    std::ofstream(opencode) << "#!/bin/sh\n"
                               "case \"$1\" in --version) echo 'opencode 1.0'; exit 0;; models) echo $$ > '"
                            << (work / "models.pid").string() << "'; exec sleep 300;; esac\nexit 1\n";
    fs::permissions(opencode, fs::perms(0755));

    launch();
    firstSync();
    // The change is answered once the checks have run: it is not waited for.
    HostSettings settings = sync().settings;
    settings.agents["opencode"].path = opencode.string();
    auto saved = asio::co_spawn(io.io,
                                client->send(Request{Request::command{Command{
                                    UUID::random(), CommandOp{CommandOp::updateSettings{settings}}}}}),
                                asio::use_future);
    ASSERT_TRUE(test::eventually([&] { return pidIn(work / "models.pid").has_value(); }, 60s, 20ms))
        << "the models check never ran";
    pid_t check = *pidIn(work / "models.pid");

    auto asked = std::chrono::steady_clock::now();
    ::kill(host->pid(), SIGTERM);
    // Well within the check's own 25 seconds.
    EXPECT_TRUE(test::eventually([&] { return !host->isRunning(); }, 10s)) << "the stop waits for the check";
    if (host->isRunning()) ::kill(host->pid(), SIGKILL);
    EXPECT_EQ(host->wait(), 0);
    host.reset();
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(check); }, endTime, 20ms))
        << "the check outlived the service";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);
    if (ProcessTree::isAlive(check)) ::kill(check, SIGKILL);
}

/// A command that leaves two helpers that outlive it and leave its tree, one under nohup, one in a session
/// of its own, each writing its pid into `pids`.
using test::detachesHelpers;

/// How the run of a task whose agent or check detached helpers ends.
enum class RunEnd { stop, serviceStops, ownEnd };

/// What detaches the helpers: the command of a Claude Code stand-in, the project's check, or a command of
/// the demo agent's `@run`.
enum class Detacher { claude, check, demo };

struct DetachedHelpers {
    const char* name;
    RunEnd end;
    Detacher by;
    bool stillRunning = false; ///< the command that detached them still runs when the run ends
};

void PrintTo(const DetachedHelpers& helpers, std::ostream* out) {
    *out << helpers.name;
}

class DetachedHelpersTest : public HostEndsChildrenTest,
                            public ::testing::WithParamInterface<DetachedHelpers> {
protected:
    /// A Claude Code stand-in whose command detaches helpers into work/<prompt>.pids, then ends its turn,
    /// answers the interrupt, or works on, as the run's end asks.
    void claudeDetaching(RunEnd end) {
        fs::path folder = root.path / "claude";
        using nlohmann::json;
        json steps = json::array({
            {{"expect", {{"type", "control_request"}, {"request", {{"subtype", "initialize"}}}}},
             {"capture", {{"init", "/request_id"}}}},
            {{"send",
              {{"type", "control_response"},
               {"response",
                {{"subtype", "success"}, {"request_id", "${init}"}, {"response", json::object()}}}}}},
            {{"expect", {{"type", "user"}}}, {"capture", {{"prompt", "/message/content/0/text"}}}},
            {{"run", detachesHelpers(work / "${prompt}.pids")}},
        });
        // Its namespace ends with it: it goes on once the test knows its helpers.
        if (end == RunEnd::ownEnd) steps.push_back({{"run", waitsForGo()}});
        if (end == RunEnd::ownEnd) {
            steps.push_back({{"send", {{"type", "result"}, {"subtype", "success"}, {"result", "Done."}}}});
        } else if (end == RunEnd::stop) {
            steps.push_back(
                {{"expect", {{"type", "control_request"}, {"request", {{"subtype", "interrupt"}}}}},
                 {"capture", {{"stop", "/request_id"}}}});
            steps.push_back({{"send",
                              {{"type", "control_response"},
                               {"response", {{"subtype", "success"}, {"request_id", "${stop}"}}}}}});
            steps.push_back(
                {{"send", {{"type", "result"}, {"subtype", "error_during_execution"}, {"is_error", true}}}});
        } else {
            steps.push_back({{"sleep", 300000}});
        }
        fs::create_directories(folder);
        std::ofstream(folder / "scenario.json") << json{{"steps", steps}}.dump();
        fs::path claude = standIn(folder, "claude",
                                  "case \"$1\" in --version) echo '2.1.0 (Claude Code)'; exit 0;; auth) echo "
                                  "'{\"loggedIn\":true,\"authMethod\":\"claude.ai\"}'; exit 0;; esac\n");
        usePath(AgentKind::claude, claude);
        awaitUsable(AgentKind::claude);
    }
    /// The project's check detaches helpers into work/check.pids, then ends or works on.
    void checkDetaching(const UUID& project, RunEnd end) {
        for (Project found : sync().projects) {
            if (found.id != project) continue;
            found.testCommand = detachesHelpers(work / "check.pids") +
                                (end == RunEnd::ownEnd ? "; echo checked" : "; sleep 300");
            Receipt saved = command(Command{UUID::random(), CommandOp{CommandOp::updateProject{found}}});
            ASSERT_TRUE(saved.ok) << saved.message;
        }
    }
    /// The demo agent's prompt: its command detaches helpers into work/demo.pids, then runs on, or the turn
    /// sleeps or ends after it, as the run's end asks.
    std::string demoDetaching(RunEnd end, bool stillRunning) {
        std::string run = "@run echo \"$TMUX_TMPDIR\" > " + (work / "demo.tmux").string() + "; " +
                          detachesHelpers(work / "demo.pids");
        if (stillRunning) return run + "; sleep 300";
        return run + (end == RunEnd::ownEnd ? "\n@say Done." : "\n@sleep 600");
    }
    std::set<pid_t> helpersIn(const fs::path& pids) {
        std::set<pid_t> found = test::helpersIn(pids, 2, 120s);
        EXPECT_EQ(found.size(), 2u) << "no helpers in " << pids;
        return found;
    }
};

TEST_P(DetachedHelpersTest, WhatTheRunDetachedEndsWithItAndAnotherTasksHelpersRunOn) {
    fs::create_directories(work);
    launch();
    firstSync();
    const DetachedHelpers& how = GetParam();
    UUID project = addProject();
    if (how.by == Detacher::check) checkDetaching(project, how.end);
    if (how.by == Detacher::claude) claudeDetaching(how.end);
    // Another task's demo agent detaches helpers too and works on meanwhile.
    UUID other =
        startIn(project, AgentKind::mock, "@run " + detachesHelpers(work / "other.pids") + "\n@sleep 600");
    std::set<pid_t> others = helpersIn(work / "other.pids");
    UUID task;
    switch (how.by) {
    case Detacher::claude:
        task = startIn(project, AgentKind::claude, "task");
        break;
    case Detacher::check:
        task = startIn(project, AgentKind::mock, "@write notes.txt=Hello\n@say Done.");
        break;
    case Detacher::demo:
        task = startIn(project, AgentKind::mock, demoDetaching(how.end, how.stillRunning));
        break;
    }
    const char* pids[] = {"task.pids", "check.pids", "demo.pids"};
    std::set<pid_t> helpers = helpersIn(work / pids[static_cast<int>(how.by)]);
    go();

    switch (how.end) {
    case RunEnd::stop: {
        Receipt stopped = command(Command{UUID::random(), CommandOp{CommandOp::stop{task}}});
        EXPECT_TRUE(stopped.ok) << stopped.message;
        EXPECT_TRUE(test::eventually([&] { return !occupiesSlot(stateOf(task)); }, 60s, 50ms));
        break;
    }
    case RunEnd::serviceStops:
        ::kill(host->pid(), SIGTERM);
        EXPECT_TRUE(test::eventually([&] { return !host->isRunning(); }, stopTime));
        break;
    case RunEnd::ownEnd:
        waitFor(task, TaskState::reviewReady);
        break;
    }
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(helpers); }, endTime, 20ms))
        << "still alive " << endTime.count() << " s after the run ended:\n"
        << listed(helpers);
    if (how.by == Detacher::demo) {
        std::string tmux;
        std::getline(std::ifstream(work / "demo.tmux"), tmux);
        EXPECT_FALSE(tmux.empty()) << "the command had no tmux folder of its own";
        EXPECT_TRUE(test::eventually([&] { return !fs::exists(tmux); }, endTime, 20ms))
            << "its tmux folder " << tmux << " outlived the run";
    }
    if (how.end != RunEnd::serviceStops) {
        for (pid_t pid : others)
            EXPECT_TRUE(ProcessTree::isAlive(pid)) << "another task's helper was ended";
        EXPECT_EQ(stateOf(other), TaskState::running);
        EXPECT_EQ(terminate(), 0);
    } else {
        host->wait();
        host.reset();
    }
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(others); }, endTime, 20ms))
        << "the other task's helpers outlived the service:\n"
        << listed(others);
    killAll(helpers);
    killAll(others);
}

const DetachedHelpers detachedHelpers[] = {
    {"ClaudeCodeCommandStopped", RunEnd::stop, Detacher::claude},
    {"ClaudeCodeCommandServiceStops", RunEnd::serviceStops, Detacher::claude},
    {"ClaudeCodeCommandTurnEnds", RunEnd::ownEnd, Detacher::claude},
    {"CheckStopped", RunEnd::stop, Detacher::check},
    {"CheckServiceStops", RunEnd::serviceStops, Detacher::check},
    {"CheckEnds", RunEnd::ownEnd, Detacher::check},
    {"DemoCommandStoppedWhileItRuns", RunEnd::stop, Detacher::demo, true},
    {"DemoCommandStoppedAfterItRan", RunEnd::stop, Detacher::demo},
    {"DemoCommandServiceStopsWhileItRuns", RunEnd::serviceStops, Detacher::demo, true},
    {"DemoCommandServiceStopsAfterItRan", RunEnd::serviceStops, Detacher::demo},
    {"DemoCommandTurnEnds", RunEnd::ownEnd, Detacher::demo},
};

INSTANTIATE_TEST_SUITE_P(Runs, DetachedHelpersTest, ::testing::ValuesIn(detachedHelpers),
                         [](const auto& info) { return std::string(info.param.name); });

/// How the run of a task whose command left a spawner ignoring SIGTERM ends: stopped, or with the service
/// killed.
class SpawnerIgnoringTermTest : public HostEndsChildrenTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SpawnerIgnoringTermTest, WhatItKeepsStartingEndsWithTheRun) {
    const bool serviceKilled = GetParam();
    fs::create_directories(work);
    launch();
    firstSync();
    fs::path pids = work / "spawned.pids";
    UUID task = start(AgentKind::mock, "@run " + test::spawnsIgnoringTerm(pids) + "\n@sleep 600");
    ASSERT_TRUE(test::eventually([&] { return test::pidsIn(pids).size() >= 5; }, 120s, 20ms))
        << "the spawner never ran";

    if (serviceKilled) {
        ::kill(host->pid(), SIGKILL);
        host->wait();
        host.reset();
    } else {
        Receipt stopped = command(Command{UUID::random(), CommandOp{CommandOp::stop{task}}});
        EXPECT_TRUE(stopped.ok) << stopped.message;
        settled(task);
    }
    // Once the spawner is gone, nothing more is written, and what it started is ended with it.
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(test::pidsIn(pids)); }, endTime, 20ms))
        << "still alive " << endTime.count() << " s after the run ended:\n"
        << listed(test::pidsIn(pids));
    for (pid_t pid : test::pidsIn(pids))
        if (ProcessTree::isAlive(pid)) ::kill(pid, SIGKILL);
    if (host) {
        EXPECT_EQ(terminate(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SpawnerIgnoringTermTest, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "ServiceKilled" : "Stopped");
});

/// The processes whose command line names `script`.
std::set<pid_t> running(const fs::path& script) {
    std::set<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 1) continue;
        auto line = ProcessTree::procFile(pid, "cmdline", 4096);
        if (line && line->find(script.string()) != std::string::npos && ProcessTree::isAlive(pid))
            found.insert(pid);
    }
    return found;
}

/// What keeps forking faster than it is found: a fork bomb refilling under a pids limit, or four chains
/// whose links each start the next in a session of their own and exit.
enum class Forker { bomb, chains };

/// What starts the forking: a command of the demo agent (which runs in the service), or an agent harness's
/// tool (a Claude Code stand-in).
enum class Starter { demo, harness };

struct Outrunning {
    const char* name;
    Forker forker;
    Ending end;
    /// The service runs in a cgroup v2 folder of its own that it may make cgroups in (else as the test).
    bool ownCgroup = false;
    Starter by = Starter::demo;
};

void PrintTo(const Outrunning& shape, std::ostream* out) {
    *out << shape.name;
}

class OutrunningTest : public HostEndsChildrenTest, public ::testing::WithParamInterface<Outrunning> {};

TEST_P(OutrunningTest, WhatKeepsForkingEndsWithTheRun) {
    const Outrunning& shape = GetParam();
    fs::create_directories(work);
    // Both end by themselves: the bomb within its limit, a chain after its last link.
    std::optional<PidsLimit> limit;
    fs::path script = work / (shape.forker == Forker::bomb ? "bomb.sh" : "chain.sh");
    const fs::path began = work / "began";
    std::string forking;
    if (shape.forker == Forker::bomb) {
        limit.emplace(400);
        if (limit->path.empty()) GTEST_SKIP() << "no pids limit can be made here (a writable v1 pids cgroup)";
        std::ofstream(script) << "echo $$ > '" << (limit->path / "cgroup.procs").string()
                              << "' || exit 1\n: > '" << began.string()
                              << "'\nb() { while :; do b & b & wait; done; }\nb\n";
        forking = "sh '" + script.string() + "' >/dev/null 2>&1 &";
    } else {
        std::ofstream(script) << "[ \"$1\" -lt 20000 ] || exit 0\n: > '" << began.string() << "'\nsetsid sh '"
                              << script.string() << "' $(($1 + 1)) &\n";
        for (int chain = 0; chain < 4; ++chain)
            forking += "sh '" + script.string() + "' 0 >/dev/null 2>&1 & ";
    }
    std::optional<ServiceCgroup> cgroup;
    if (shape.ownCgroup) {
        cgroup.emplace();
        if (cgroup->path.empty()) GTEST_SKIP() << "no cgroup v2 folder with cgroup.kill can be made here";
        cgroup->within([this] { launch(); });
    } else {
        launch();
    }
    firstSync();
    // Ending on its own, the turn ends once the forking began.
    UUID task;
    if (shape.by == Starter::harness) {
        claudeRuns(forking + " until [ -e '" + began.string() + "' ]; do sleep 0.01; done",
                   shape.end == Ending::ownEnd);
        task = start(AgentKind::claude, "Work on it.");
    } else {
        std::string then = shape.end == Ending::ownEnd ? "@run sleep 1\n@say Done." : "@sleep 600";
        task = start(AgentKind::mock, "@run " + forking + "\n" + then);
    }
    // Seen by the file it writes: a run that ends on its own may end the forking before a look finds it.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(began); }, 120s, 20ms)) << "the forking never began";

    endRun(shape.end, task);
    EXPECT_TRUE(test::eventually([&] { return running(script).empty(); }, endTime, 20ms))
        << running(script).size() << " still alive " << endTime.count() << " s after the run ended";
    // Nothing left starts more: a link or a copy that was missed would.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(running(script).empty()) << running(script).size() << " came back after the run ended";
    for (int round = 0; round < 100 && !running(script).empty(); ++round)
        for (pid_t pid : running(script))
            ::kill(pid, SIGKILL);
    if (host) {
        EXPECT_EQ(terminate(), 0);
    }
}

const Outrunning outrunning[] = {
    {"ForkBombStopped", Forker::bomb, Ending::stopped},
    {"ForkBombServiceKilled", Forker::bomb, Ending::serviceKilled},
    {"ForkBombInItsCgroupStopped", Forker::bomb, Ending::stopped, true},
    {"ForkBombInItsCgroupServiceKilled", Forker::bomb, Ending::serviceKilled, true},
    {"ForkBombInItsCgroupEndsWithItsTurn", Forker::bomb, Ending::ownEnd, true},
    {"ForkBombEndsWithItsTurn", Forker::bomb, Ending::ownEnd},
    {"ChainsStopped", Forker::chains, Ending::stopped},
    {"ChainsServiceKilled", Forker::chains, Ending::serviceKilled},
    {"ChainsInTheirCgroupStopped", Forker::chains, Ending::stopped, true},
    {"ChainsInTheirCgroupServiceKilled", Forker::chains, Ending::serviceKilled, true},
    {"HarnessesForkBombStopped", Forker::bomb, Ending::stopped, false, Starter::harness},
    {"HarnessesForkBombServiceKilled", Forker::bomb, Ending::serviceKilled, false, Starter::harness},
    {"HarnessesForkBombEndsWithItsTurn", Forker::bomb, Ending::ownEnd, false, Starter::harness},
    {"HarnessesForkBombInItsCgroupStopped", Forker::bomb, Ending::stopped, true, Starter::harness},
    {"HarnessesForkBombInItsCgroupServiceKilled", Forker::bomb, Ending::serviceKilled, true,
     Starter::harness},
    {"HarnessesForkBombInItsCgroupEndsWithItsTurn", Forker::bomb, Ending::ownEnd, true, Starter::harness},
    {"HarnessesChainsStopped", Forker::chains, Ending::stopped, false, Starter::harness},
    {"HarnessesChainsServiceKilled", Forker::chains, Ending::serviceKilled, false, Starter::harness},
    {"HarnessesChainsInTheirCgroupStopped", Forker::chains, Ending::stopped, true, Starter::harness},
    {"HarnessesChainsInTheirCgroupServiceKilled", Forker::chains, Ending::serviceKilled, true,
     Starter::harness},
};

INSTANTIATE_TEST_SUITE_P(Runs, OutrunningTest, ::testing::ValuesIn(outrunning),
                         [](const auto& info) { return std::string(info.param.name); });

class CagedForkingTest : public HostEndsChildrenTest, public ::testing::WithParamInterface<Ending> {};

// The cage (bubblewrap, in a process-id namespace of its own that ends with it) holds what a caged agent's
// command keeps starting, whatever road the service's children take.
TEST_P(CagedForkingTest, WhatACagedAgentsCommandKeepsStartingEndsWithTheRun) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    fs::create_directories(work);
    // Four chains, written in the worktree (where the cage lets it write), whose links each start the next
    // in a session of their own and exit.
    std::string name = "chain-" + UUID::random().string() + ".sh";
    std::string chains = "printf '%s\\n' '[ \"$1\" -lt 20000 ] || exit 0' 'setsid sh ./" + name +
                         " $(($1 + 1)) &' > " + name + "; for chain in 1 2 3 4; do sh ./" + name +
                         " 0 >/dev/null 2>&1 & done";
    nlohmann::json steps = acpOpening();
    steps.push_back({{"expect", {{"method", "session/prompt"}}}});
    steps.push_back({{"run", chains}});
    steps.push_back({{"sleep", 300000}});
    fs::path agent = confinedStandIn(root.path / "dsh", "dsh", "dsh 0.1", steps);
    launch();
    firstSync();
    usePath(AgentKind::dsh, agent);
    awaitUsable(AgentKind::dsh);
    NewTask made;
    made.projectID = addProject();
    made.prompt = "go";
    made.agent = AgentKind::dsh;
    made.model = "test-model";
    made.access = AccessMode::supervised;
    Receipt receipt = io.run(client->submit(CommandOp{CommandOp::createTask{made}}));
    ASSERT_TRUE(receipt.ok) << receipt.message;
    UUID task = receipt.entity.value_or(UUID{});
    ASSERT_TRUE(test::eventually([&] { return !running(name).empty(); }, 120s, 20ms))
        << "the chains never began";

    endRun(GetParam(), task);
    EXPECT_TRUE(test::eventually([&] { return running(name).empty(); }, endTime, 20ms))
        << running(name).size() << " still alive " << endTime.count() << " s after the run ended";
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(running(name).empty()) << running(name).size() << " came back after the run ended";
    for (int round = 0; round < 100 && !running(name).empty(); ++round)
        for (pid_t pid : running(name))
            ::kill(pid, SIGKILL);
    if (host) {
        EXPECT_EQ(terminate(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, CagedForkingTest, ::testing::Values(Ending::stopped, Ending::serviceKilled),
                         [](const auto& info) {
                             return std::string(info.param == Ending::stopped ? "Stopped" : "ServiceKilled");
                         });

/// The road the service's children take: with a cgroup each, the service running in a cgroup v2 folder of
/// its own as a delegated systemd user service does, or without one.
struct Road {
    const char* name;
    bool ownCgroup;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

const Road roads[] = {{"Plain", false}, {"InTheirCgroups", true}};

std::string roadName(const ::testing::TestParamInfo<Road>& info) {
    return info.param.name;
}

class RoadTest : public HostEndsChildrenTest {
protected:
    /// Launches the service on the road and answers its first sync; false where the cgroup road cannot be
    /// made here (the test skips).
    bool launchOn(bool ownCgroup) {
        fs::create_directories(work);
        if (ownCgroup) {
            cgroup.emplace();
            if (cgroup->path.empty()) return false;
            cgroup->within([this] { launch(); });
        } else {
            launch();
        }
        firstSync();
        return true;
    }
    static constexpr const char* noCgroup = "no cgroup v2 folder with cgroup.kill can be made here";

    std::optional<ServiceCgroup> cgroup;
};

/// Whether a tracer is attached to the process.
bool traced(pid_t pid) {
    std::string status = ProcessTree::procFile(pid, "status", 4096).value_or("");
    auto at = status.find("TracerPid:");
    return at != std::string::npos && std::atoi(status.c_str() + at + 10) > 0;
}

class TaskListingTest : public RoadTest, public ::testing::WithParamInterface<Road> {};

TEST_P(TaskListingTest, ADemoTaskFromCreationToReviewListsNoDirectoryOfEveryProcess) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not here";
    if (!launchOn(GetParam().ownCgroup)) GTEST_SKIP() << noCgroup;
    UUID project = addProject();
    // What a git left is looked for in the service's own tree (and its cgroup), which costs what the
    // service runs, never what runs on the machine.
    fs::path trace = root.path / "trace";
    SpawnRequest request;
    request.executable = "/usr/bin/strace";
    request.arguments = {"-f", "-qq",          "-e", "trace=open,openat",
                         "-o", trace.string(), "-p", std::to_string(host->pid())};
    request.output = SpawnRequest::Output::null;
    request.errors = SpawnRequest::Errors::null;
    ChildProcess strace(std::move(request));
    ASSERT_TRUE(test::eventually([&] { return traced(host->pid()); }, 30s, 20ms)) << "strace never attached";
    UUID task = startIn(project, AgentKind::mock, "@write notes.txt=Hello\n@say Done.");
    waitFor(task, TaskState::reviewReady);
    strace.signal(SIGINT);
    strace.wait();

    std::ifstream lines(trace);
    std::string listings;
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"/proc\", ") != std::string::npos && line.find("O_DIRECTORY") != std::string::npos)
            listings += line + "\n";
    EXPECT_EQ(listings, "") << "listings of every process during one task";
    EXPECT_EQ(terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, TaskListingTest, ::testing::ValuesIn(roads), roadName);

std::string endingName(const ::testing::TestParamInfo<Ending>& info) {
    const char* names[] = {"Stopped", "ServiceKilled", "TurnEnds"};
    return names[static_cast<int>(info.param)];
}

class CgroupLeavingTest : public RoadTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(CgroupLeavingTest, AHelperThatMovesToACgroupBelowItsOwnEndsWithTheRunAndTheirFoldersGo) {
    if (!launchOn(true)) GTEST_SKIP() << noCgroup;
    fs::path pidFile = work / "inner.pid", folderFile = work / "inner.path";
    // In a session of its own, in a cgroup it made below its command's, with an empty environment.
    std::string helper = "setsid sh -c 'cg=" + cgroup->hierarchy.string() +
                         "$(sed -n \"s/^0:://p\" /proc/self/cgroup); mkdir \"$cg/inner\" && echo $$ > "
                         "\"$cg/inner/cgroup.procs\" && echo \"$cg/inner\" > " +
                         folderFile.string() + "; echo $$ > " + pidFile.string() +
                         "; exec env -i sleep 300' >/dev/null 2>&1 &";
    std::string then = GetParam() == Ending::ownEnd ? "@run sleep 1\n@say Done." : "@sleep 600";
    UUID task = start(AgentKind::mock, "@run " + helper + "\n" + then);
    ASSERT_TRUE(test::eventually([&] { return pidIn(pidFile) && fs::exists(folderFile); }, 120s, 20ms))
        << "the helper never moved";
    pid_t helperPid = *pidIn(pidFile);
    std::string innerText;
    std::getline(std::ifstream(folderFile), innerText);
    fs::path inner = innerText;
    endRun(GetParam(), task);

    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(helperPid); }, endTime, 20ms))
        << "still alive " << endTime.count() << " s after the run ended:\n"
        << listed({helperPid});
    EXPECT_TRUE(test::eventually([&] { return !fs::exists(inner.parent_path()); }, endTime, 20ms))
        << inner << " and its command's cgroup outlived the run";
    if (ProcessTree::isAlive(helperPid)) ::kill(helperPid, SIGKILL);
    if (host) {
        EXPECT_EQ(terminate(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, CgroupLeavingTest,
                         ::testing::Values(Ending::stopped, Ending::serviceKilled, Ending::ownEnd),
                         endingName);

class TracedHelperTest : public RoadTest, public ::testing::WithParamInterface<Road> {};

TEST_P(TracedHelperTest, ATracedHelperIgnoringTermEndsWithAKilledService) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not here";
    if (!launchOn(GetParam().ownCgroup)) GTEST_SKIP() << noCgroup;
    fs::path pidFile = work / "traced.pid";
    start(AgentKind::mock, "@run setsid strace -f -o /dev/null sh -c '" + test::writesOwnPid(pidFile) +
                               "; trap \"\" TERM; exec sleep 300' >/dev/null 2>&1 &\n@sleep 600");
    ASSERT_TRUE(test::eventually([&] { return test::pidIn(pidFile) > 0; }, 120s, 20ms))
        << "the traced helper never ran";
    pid_t tracee = test::pidIn(pidFile);
    auto process = ProcessTree::info(tracee);
    ASSERT_TRUE(process);
    std::set<pid_t> both{tracee, process->parent};

    endRun(Ending::serviceKilled, {});
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(both); }, endTime, 20ms))
        << "still alive " << endTime.count() << " s after the service:\n"
        << listed(both);
    killAll(both);
}

INSTANTIATE_TEST_SUITE_P(Roads, TracedHelperTest, ::testing::ValuesIn(roads), roadName);

/// Who detaches the helpers of each run in a row: its check, or its agent harness's tool (a Claude Code
/// stand-in), on a road.
struct ManyRuns {
    const char* name;
    bool ownCgroup;
    Starter by;
};

void PrintTo(const ManyRuns& runs, std::ostream* out) {
    *out << runs.name;
}

class ManyChecksTest : public RoadTest, public ::testing::WithParamInterface<ManyRuns> {};

// The helpers of one check in hundreds once outlived it: each of many checks or turns in a row takes its own
// along.
TEST_P(ManyChecksTest, WhatEachOfManyChecksDetachedEndsWithIt) {
    if (!launchOn(GetParam().ownCgroup)) GTEST_SKIP() << noCgroup;
    UUID project = addProject();
    fs::path pids = work / "check.pids";
    bool byHarness = GetParam().by == Starter::harness;
    if (byHarness) {
        // It ends its turn once the test knows its helpers.
        claudeRuns(test::detachesHelpers(pids) + "; " + waitsForGo(), true);
    } else {
        for (Project found : sync().projects) {
            if (found.id != project) continue;
            found.testCommand = test::detachesHelpers(pids) + "; " + waitsForGo() + "; echo checked";
            Receipt saved = command(Command{UUID::random(), CommandOp{CommandOp::updateProject{found}}});
            ASSERT_TRUE(saved.ok) << saved.message;
        }
    }
    constexpr std::size_t checks = 8;
    for (std::size_t check = 1; check <= checks; ++check) {
        UUID task = byHarness ? startIn(project, AgentKind::claude, "Work on it.")
                              : startIn(project, AgentKind::mock,
                                        "@write notes.txt=Hello " + std::to_string(check) + "\n@say Done.");
        // Found while the run lives: in a namespace with its own /proc, only a living helper's id is known.
        std::set<pid_t> helpers = test::helpersIn(pids, 2 * check, 60s);
        go();
        waitFor(task, TaskState::reviewReady);
        ASSERT_EQ(helpers.size(), 2 * check) << "run " << check << " left no helpers";
        EXPECT_TRUE(test::eventually([&] { return !anyAlive(helpers); }, endTime, 20ms))
            << "still alive " << endTime.count() << " s after run " << check << " ended:\n"
            << listed(helpers);
        killAll(helpers);
    }
    EXPECT_EQ(terminate(), 0);
}

const ManyRuns manyRuns[] = {
    {"Plain", false, Starter::demo},
    {"InTheirCgroups", true, Starter::demo},
    {"HarnessesPlain", false, Starter::harness},
    {"HarnessesInTheirCgroups", true, Starter::harness},
};

INSTANTIATE_TEST_SUITE_P(Roads, ManyChecksTest, ::testing::ValuesIn(manyRuns),
                         [](const auto& info) { return std::string(info.param.name); });

class RefusedDescriptorsTest : public RoadTest, public ::testing::WithParamInterface<Road> {};

TEST_P(RefusedDescriptorsTest, WherePidfdOpenIsRefusedWhatARunDetachedEndsWithItsStop) {
    through = test::program("no-pidfd");
    if (!launchOn(GetParam().ownCgroup)) GTEST_SKIP() << noCgroup;
    fs::path pids = work / "demo.pids";
    UUID task = start(AgentKind::mock, "@run " + detachesHelpers(pids) + "\n@sleep 600");
    std::set<pid_t> helpers = test::helpersIn(pids, 2, 120s);
    ASSERT_EQ(helpers.size(), 2u) << "no helpers in " << pids;

    endRun(Ending::stopped, task);
    EXPECT_TRUE(test::eventually([&] { return !anyAlive(helpers); }, endTime, 20ms))
        << "still alive " << endTime.count() << " s after the run ended:\n"
        << listed(helpers);
    killAll(helpers);
    EXPECT_EQ(terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, RefusedDescriptorsTest, ::testing::ValuesIn(roads), roadName);

TEST_F(HostEndsChildrenTest, AHooksDetachedChildrenEndWithItsGitOrWithAKilledService) {
    // The hook detaches two helpers; it then ends at once, or waits (git waits on it) until the service
    // is killed.
    for (bool killedDuringTheHook : {false, true}) {
        SCOPED_TRACE(killedDuringTheHook ? "the service killed while the hook runs" : "git ends");
        test::TempFolder folder;
        fs::path repo = support::makeRepository(folder.path);
        fs::path pids = folder.path / "hook.pids";
        fs::path hook = repo / ".git" / "hooks" / "post-checkout";
        fs::create_directories(hook.parent_path());
        std::ofstream(hook) << "#!/bin/sh\n"
                            << detachesHelpers(pids) << "\n"
                            << (killedDuringTheHook ? "sleep 600\n" : "");
        fs::permissions(hook, fs::perms(0755));
        launch();
        firstSync();
        Receipt made = command(Command{UUID::random(), CommandOp{CommandOp::addProject{repo.string()}}});
        ASSERT_TRUE(made.ok) << made.message;
        UUID task = createTask(*made.entity, "@sleep 600");
        std::set<pid_t> helpers = test::helpersIn(pids, 2, 60s);
        ASSERT_EQ(helpers.size(), 2u) << "the hook did not run";

        if (killedDuringTheHook) {
            ::kill(host->pid(), SIGKILL);
            host->wait();
            host.reset();
        } else {
            waitFor(task, TaskState::running);
        }
        EXPECT_TRUE(test::eventually([&] { return !anyAlive(helpers); }, endTime, 20ms))
            << "still alive " << endTime.count() << " s after "
            << (killedDuringTheHook ? "the service" : "git") << ":\n"
            << listed(helpers);
        for (pid_t pid : helpers)
            if (ProcessTree::isAlive(pid)) ::kill(pid, SIGKILL);
        if (host) {
            EXPECT_EQ(terminate(), 0);
        }
    }
}

} // namespace
} // namespace fb
