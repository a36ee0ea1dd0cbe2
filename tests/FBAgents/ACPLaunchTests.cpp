/*
 * Checks how OpenCode and DeepSeek Harness are started: the permissions put in their environment,
 * the arguments and cage drawn up for them, and what a caged process can then really do. The first
 * tests compare the computed launch alone, with a gate that is opened but not served further. The
 * later ones run the fake agent in the real cage and judge it by its events and by the files it
 * leaves. Confining a launch also changes its environment, so the tests read proxy settings from
 * the launch after that call.
 */
#include "ACPPeer.hpp"

#include "FBAgents/SessionFactory.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/Subprocess.hpp"

#include <gmock/gmock.h>

namespace fb {
namespace {

using testing::only;
using testing::shown;
using Event = AgentEvent;
using Events = std::vector<AgentEvent>;
using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::Not;

// Compares settings as JSON, so key order and spacing do not matter; a variable that is not set
// throws and fails the test.
Json parsed(const std::map<std::string, std::string>& environment, const std::string& name) {
    return Json::parse(environment.at(name));
}

TEST(ACPEnvironment, OpenCodesPermissionsFollowTheAccessModeAndJoinItsOwnConfiguration) {
    // Supervised and ask-always differ in edits alone: the first lets them through, the second
    // asks. Read-only denies edits and folders outside, yet still asks for commands and fetches.
    const Json supervised = {{"bash", "ask"},
                             {"doom_loop", "ask"},
                             {"edit", "allow"},
                             {"external_directory", "ask"},
                             {"webfetch", "ask"}};
    const Json askAlways = {{"bash", "ask"},
                            {"doom_loop", "ask"},
                            {"edit", "ask"},
                            {"external_directory", "ask"},
                            {"webfetch", "ask"}};
    const Json readOnly = {{"bash", "ask"},
                           {"doom_loop", "ask"},
                           {"edit", "deny"},
                           {"external_directory", "deny"},
                           {"webfetch", "ask"}};
    // OpenCode drops its sub-agents' requests: they are refused what the task's own agent would ask for.
    const Json refusing = {{"bash", "deny"},
                           {"doom_loop", "deny"},
                           {"edit", "allow"},
                           {"external_directory", "deny"},
                           {"webfetch", "deny"}};
    // Ask-always and read-only share this set: an edit that would be asked for or denied in the
    // main agent is denied in a sub-agent.
    const Json refusingAll = {{"bash", "deny"},
                              {"doom_loop", "deny"},
                              {"edit", "deny"},
                              {"external_directory", "deny"},
                              {"webfetch", "deny"}};
    // Builds the configuration expected when the user's own adds nothing: the main agent gets the
    // mode's permissions and the two built-in sub-agents the refusing ones.
    auto agents = [](Json permission, Json sub, Json more = Json::object()) {
        Json all = {{"build", {{"permission", permission}}},
                    {"general", {{"permission", sub}}},
                    {"explore", {{"permission", sub}}}};
        all.update(more);
        return Json{{"agent", all}};
    };
    struct Case {
        AccessMode access;
        std::optional<std::string> config;
        Json permission;
        Json expected;
    };
    // Configuration that is not a JSON object, or whose agent member is not one, gives way to the
    // plain result. In the read-only case the user's model and temperature survive, but build's
    // own "edit: allow" is replaced. Review is refused everything because its mode is subagent,
    // while other, which names no mode, stays as it was. Plan gets an entry in this mode alone.
    const std::vector<Case> cases = {
        {AccessMode::supervised, std::nullopt, supervised, agents(supervised, refusing)},
        {AccessMode::askAlways, "[1]", askAlways, agents(askAlways, refusingAll)},
        {AccessMode::supervised, "{not json", supervised, agents(supervised, refusing)},
        {AccessMode::readOnly,
         R"({"model":"x","agent":{"build":{"temperature":1,"permission":{"edit":"allow"}},"other":{},
             "review":{"mode":"subagent","permission":{"bash":"allow"}}}})",
         readOnly,
         {{"model", "x"},
          {"agent",
           {{"build", {{"temperature", 1}, {"permission", readOnly}}},
            {"plan", {{"permission", readOnly}}},
            {"general", {{"permission", refusingAll}}},
            {"explore", {{"permission", refusingAll}}},
            {"review", {{"mode", "subagent"}, {"permission", refusingAll}}},
            {"other", Json::object()}}}}},
        {AccessMode::supervised, R"({"agent":"build"})", supervised, agents(supervised, refusing)},
    };
    for (const auto& c : cases) {
        AgentLaunch launch;
        launch.kind = AgentKind::opencode;
        launch.access = c.access;
        launch.environment = {{"PATH", "/bin"}};
        // Set just when the case has a configuration, so the first case covers a variable that is
        // absent, not one that is empty.
        if (c.config) launch.environment["OPENCODE_CONFIG_CONTENT"] = *c.config;
        auto environment = ACPSession::environment(launch);
        EXPECT_EQ(parsed(environment, "OPENCODE_PERMISSION"), c.permission) << c.config.value_or("none");
        EXPECT_EQ(parsed(environment, "OPENCODE_CONFIG_CONTENT"), c.expected) << c.config.value_or("none");
        EXPECT_EQ(environment.at("PATH"), "/bin");
    }
    // For DeepSeek Harness the environment passes through unchanged at this step; its permission
    // mode is set when the launch is confined.
    AgentLaunch harness;
    harness.kind = AgentKind::dsh;
    harness.environment = {{"PATH", "/bin"}};
    EXPECT_EQ(ACPSession::environment(harness), harness.environment);
}

class ACPLaunchTest : public testing::ACPPeerTest {
protected:
    /// A gate for `confine`, on the test's io_context, which runs only until the gate is open.
    std::shared_ptr<Gate> openGate() {
        // The callback answers false, so this gate would refuse a connection it is asked about.
        // The result is null if opening fails, as the exception is not passed on.
        std::shared_ptr<Gate> gate;
        asio::co_spawn(
            io, Gate::open(std::nullopt, [](std::string, int) -> asio::awaitable<bool> { co_return false; }),
            [&](std::exception_ptr, std::shared_ptr<Gate> opened) { gate = opened; });
        // An io_context that has run out of work stays stopped, and run_one would return 0 at once
        // without the restart. Running one handler at a time ends the loop as soon as the gate is
        // there, though the open gate may still have work waiting.
        io.restart();
        while (!gate && io.run_one() > 0) {
        }
        return gate;
    }
    /// A repository with the worktree of a task, so that its Git folders are found.
    void makeWorktree() {
        // SetUp has made an empty folder here; it goes, so that git creates the worktree itself.
        std::filesystem::remove_all(root / "work");
        // A home inside the test folder and no system configuration keep the machine's own git
        // settings from changing the outcome.
        Environment environment = {
            {"PATH", "/usr/bin:/bin"}, {"HOME", root / "home"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
        auto git = [&](std::vector<std::string> arguments) {
            // These are options of git itself, so they must come before the subcommand. The
            // identity is given here because the test's home has no git configuration, and a
            // commit needs one.
            arguments.insert(arguments.begin(),
                             {"-C", root / "repo", "-c", "user.name=T", "-c", "user.email=t@example.com"});
            ASSERT_TRUE(
                Subprocess::run("/usr/bin/git", arguments, std::nullopt, environment, std::nullopt, 60).ok());
        };
        std::filesystem::create_directories(root / "repo");
        git({"init", "-q", "-b", "main"});
        // The worktree's new branch needs a commit to start from, and an empty one is enough.
        git({"commit", "-q", "--allow-empty", "-m", "first"});
        // A new branch is needed because main is already checked out in the repository. The
        // worktree's Git data stays in repo/.git, outside the worktree, which is what the cage has
        // to deal with.
        git({"worktree", "add", "-q", "-b", "task", root / "work"});
    }
};

TEST_F(ACPLaunchTest, OpenCodeIsConfinedToItsWorktreeAndItsOwnFolders) {
    makeWorktree();
    auto gate = openGate();
    for (auto access : {AccessMode::supervised, AccessMode::readOnly}) {
        auto made = launch(AgentKind::opencode, Json::array(), access);
        made.extraArgs = {"--print-logs"};
        // A relative XDG path is ignored: the cache is expected at home/.cache below. The absolute
        // state path is followed, giving state/opencode.
        made.environment["XDG_CACHE_HOME"] = "relative/cache";
        made.environment["XDG_STATE_HOME"] = root / "state";
        auto confinement = ACPSession::confine(made, *gate, false);
        const auto& args = confinement.arguments;
        // Asserted, not just expected, because the lines below index up to args[5].
        ASSERT_EQ(args.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
                  (std::vector<std::string>{"acp", "--hostname", "127.0.0.1", "--port"}));
        EXPECT_EQ(args[5], "--print-logs");
        // The agent's own port is chosen anew for a launch, so it is read back from the arguments.
        // The cage must open both it and the gate's port, in this order.
        EXPECT_EQ(confinement.cage.ports, (std::vector<int>{gate->port(), std::stoi(args[4])}));
        EXPECT_EQ(confinement.cage.gates, gate->folder());
        auto& writable = confinement.cage.writable;
        // OpenCode's folders of the user's are its own inside: its settings and sign-in seen read-only.
        std::filesystem::create_directories(root / "home/.config/opencode/plugin");
        std::ofstream(root / "home/.config/opencode/opencode.json") << "{}";
        // Confined a second time because the list of read-only names comes from what the settings
        // folder holds at that moment; the first call, in the first round, came before these files
        // existed.
        auto own = ACPSession::confine(made, *gate, false).cage.own;
        std::string agents = root / "data/agents/opencode";
        EXPECT_EQ(own, (std::vector<Cage::Own>{
                           {root / "home/.cache", agents + "/cache"},
                           {root / "home/data/opencode", agents + "/data", {"auth.json", "mcp-auth.json"}},
                           {root / "state/opencode", agents + "/state"},
                           {root / "home/.config/opencode", "", {"opencode.json", "plugin"}}}));
        // A user's folder that is replaced inside must not be writable as well, or the agent could
        // change the real one.
        for (const auto& folder : own)
            EXPECT_THAT(writable, Not(Contains(folder.user)));
        EXPECT_TRUE(confinement.cage.files.empty());
        EXPECT_THAT(confinement.cage.hidden, Contains(root / "data"));
        // Read-only access takes away the worktree and the Git folders alike.
        if (access == AccessMode::readOnly) {
            EXPECT_THAT(writable, Not(Contains(root / "work")));
            EXPECT_FALSE(confinement.cage.git);
        } else {
            EXPECT_THAT(writable, Contains(root / "work"));
        }
        EXPECT_FALSE(confinement.record);
        EXPECT_EQ(made.environment.at("NO_PROXY"), "127.0.0.1,localhost");
        EXPECT_EQ(made.environment.at("no_proxy"), "127.0.0.1,localhost");
        EXPECT_EQ(made.environment.at("HTTPS_PROXY"), gate->environment().at("HTTPS_PROXY"));
    }
    gate->close();
}

TEST_F(ACPLaunchTest, DeepSeekHarnessKeepsItsSessionRecordWhereTheEngineReadsIt) {
    auto gate = openGate();
    auto made = launch(AgentKind::dsh, Json::array());
    // The apostrophe tests the quoting of the patch file: inside YAML single quotes it is written
    // twice, so it's becomes it''s there, while the arguments and the cage keep the plain path.
    made.home = root / "data/it's";
    // A relative DSH_HOME is ignored like the XDG paths, so the folder replaced below is
    // home/.dsh.
    made.environment["DSH_HOME"] = "relative";
    made.extraArgs = {"--verbose"};
    auto confinement = ACPSession::confine(made, *gate, true);
    std::string patch = made.home + "/dsh/records.patch.yml";
    std::string folder = made.home + "/dsh/sessions";
    EXPECT_EQ(confinement.arguments, (std::vector<std::string>{"acp", "--patch", patch, "--verbose"}));
    EXPECT_EQ(contents(patch), "- id: session-persistence-jsonl\n  config:\n    root: '" +
                                   root / "data/it''s/dsh/sessions" + "'\n    compression: none\n");
    // The session folder is writable at its real path, since the engine reads the record from
    // outside while the agent writes it.
    EXPECT_THAT(confinement.cage.writable, Contains(folder));
    EXPECT_THAT(confinement.cage.writable, Not(Contains(root / "home/.dsh")));
    ASSERT_EQ(confinement.cage.own.size(), 2u);
    EXPECT_EQ(confinement.cage.own[1], (Cage::Own{root / "home/.dsh", made.home + "/dsh/home"}));
    // The patch file is readable but not writable, so the agent cannot move its own record
    // elsewhere.
    EXPECT_EQ(confinement.cage.readable, std::vector<std::string>{patch});
    ASSERT_TRUE(confinement.record);
    EXPECT_EQ(confinement.record->root, folder);
    EXPECT_EQ(made.environment.at("DSH_PERMISSION_MODE"), "danger-full-access");
    EXPECT_EQ(made.environment.at("NO_PROXY"), "");

    // Without a record wanted, the patch argument goes too, and the harness starts with acp alone.
    auto unrecorded = launch(AgentKind::dsh, Json::array());
    auto plain = ACPSession::confine(unrecorded, *gate, false);
    EXPECT_EQ(plain.arguments, std::vector<std::string>{"acp"});
    EXPECT_FALSE(plain.record);
    gate->close();
}

TEST_F(ACPLaunchTest, DeepSeekHarnessStartsWithoutItsRecordWhenTheRecordCannotBeKept) {
    auto made = launch(AgentKind::dsh, testing::ACPPeerTest::opening());
    std::filesystem::create_directories(made.home + "/dsh");
    // A plain file takes the path of the record's folder, so no directory can be made there and
    // keeping the record must fail.
    std::ofstream(made.home + "/dsh/sessions") << "a file where the record's folder goes";
    Events events;
    run([&]() -> asio::awaitable<void> {
        auto session = co_await start(made);
        co_await session->shutdown();
        // Read after the shutdown, so the stream comes to its end and the loop finishes with each
        // event that was still queued.
        while (auto event = co_await session->events().next())
            events.push_back(*event);
    });
    auto notices = only<Event::notice>(events);
    ASSERT_EQ(notices.size(), 1u) << shown(events);
    EXPECT_THAT(notices[0]._0,
                ::testing::StartsWith("DeepSeek Harness would not start with its session record kept "
                                      "where Fern Bright can read it, so what it writes is not counted "
                                      "and no output limit applies. ("));
    EXPECT_THAT(notices[0]._0, ::testing::EndsWith(")"));
    // The agent wrote down its own arguments: the start that succeeded had no --patch, so the
    // fallback really dropped the record.
    auto argv = Json::parse(contents(recorded + "/argv.json"));
    EXPECT_EQ(argv, (Json{made.executable, "acp"}));
}

TEST_F(ACPLaunchTest, TheFactoryStartsBothAgentsThroughTheCage) {
    for (auto kind : {AgentKind::opencode, AgentKind::dsh}) {
        auto made = launch(kind, opening());
        // The factory gets no home for the agents' folders, just the data directory.
        made.home.clear();
        std::string label;
        run([&]() -> asio::awaitable<void> {
            auto session = co_await Agents::launch(made);
            auto first = co_await session->events().next();
            if (first) label = shown({*first});
            co_await session->shutdown();
        });
        EXPECT_EQ(label, shown({{Event::session{"S", ""}}}));
        // The second half starts the session class directly with a path that does not exist, and
        // wants a sentence that names it.
        made.executable = root / "missing-agent";
        EXPECT_EQ(failedStart(made), made.executable + " is not an executable file");
    }
}

/// What the agent may write and reach from inside: a script run as a step of its turn, whose output it
/// sends back as its message.
const char* const probe = R"script(
try() { if (echo x > "$1") 2>/dev/null; then echo "wrote $2"; else echo "held $2"; fi; }
try "$WORK/made.txt" worktree
try "$HOME/planted" home
try "$REPO/.git/config" settings
try "$REPO/.git/opencode" opencode-file
try /tmp/made tmp
try "$OWN/made" own
cat "$DATA/secret" 2>/dev/null || echo "data hidden"
cat "$PATCH" 2>/dev/null | head -1
curl -s -o /dev/null --max-time 20 -w "gate %{http_connect}\n" https://blocked.test/ || true
curl -s -o /dev/null --noproxy '*' --max-time 5 http://192.0.2.1/ && echo "direct reached" || echo "direct held"
)script";

// The probe prints one line per attempt and the fake agent sends them back as its message, so the
// comparison covers what a process inside the cage saw. The checks after it look at the same paths
// from outside.
TEST_F(ACPLaunchTest, InsideTheCageTheAgentWritesOnlyWhereAllowedAndReachesOutOnlyThroughTheGate) {
    makeWorktree();
    std::ofstream(root / "data/secret") << "api key";
    std::ofstream(root / "data/fernbright.sqlite") << "store";
    for (auto kind : {AgentKind::opencode, AgentKind::dsh}) {
        // A folder of the user's that the cage replaces by the agent's own: writing there must
        // succeed inside.
        auto own = kind == AgentKind::opencode ? root / "home/.config/opencode" : root / "home/dsh";
        // The paths are put in front of the script as shell variables. HOME is not among them, as
        // the launch sets it in the agent's environment.
        std::string script = "WORK='" + root / "work" + "' REPO='" + root / "repo" + "' DATA='" +
                             root / "data" + "' OWN='" + own + "' PATCH='" +
                             root / "data/agents/dsh/records.patch.yml" + "'\n" + probe;
        std::ofstream(root / "probe.sh") << script;
        // The run step stores the script's output as "out", and the message after it carries that
        // text; the answer to the prompt then ends the turn.
        auto made = launch(
            kind,
            steps({opening(),
                   awaitPrompt(),
                   {{"run", "/bin/bash " + root / "probe.sh"}, {"as", "out"}},
                   update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "${out}"}}}}),
                   answer({{"stopReason", "end_turn"}})}));
        made.dataDirectory = root / "data";
        Events events;
        run([&]() -> asio::awaitable<void> {
            auto session = co_await start(made);
            co_await session->send("go");
            while (auto event = co_await session->events().next()) {
                events.push_back(*event);
                // The probe's curl waits at the gate until this is decided, and a refusal is what
                // turns into "gate 403".
                if (auto* approval = std::get_if<Event::approval>(&event->value))
                    co_await session->decide(approval->_0.token, false);
                // The session stays open after a turn, so without this the loop would wait for
                // events that do not come.
                if (std::holds_alternative<Event::turnEnded>(event->value)) break;
            }
            co_await session->shutdown();
        });
        auto approvals = only<Event::approval>(events);
        // One request for two connections: the direct attempt must fail in the cage without asking
        // anyone.
        ASSERT_EQ(approvals.size(), 1u) << shown(events);
        EXPECT_EQ(approvals[0]._0.command, "Connect to blocked.test");
        auto messages = only<Event::message>(events);
        ASSERT_EQ(messages.size(), 1u) << shown(events);
        std::vector<std::string> lines;
        std::istringstream text(messages[0].text);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        // The order is that of the probe's steps. Writing to /tmp works because the cage has one
        // of its own, and the secret is hidden although the file exists outside.
        std::vector<std::string> expected = {"wrote worktree",     "held home", "held settings",
                                             "held opencode-file", "wrote tmp", "wrote own",
                                             "data hidden"};
        // The patch file is the exception to the hidden data directory, and its first line is
        // printed for DeepSeek Harness. For OpenCode the file cannot be read and the step prints
        // nothing, not even a blank line.
        if (kind == AgentKind::dsh) expected.push_back("- id: session-persistence-jsonl");
        expected.insert(expected.end(), {"gate 403", "direct held"});
        EXPECT_EQ(lines, expected) << label(kind);
        EXPECT_TRUE(std::filesystem::exists(root / "work/made.txt"));
        EXPECT_FALSE(std::filesystem::exists(root / "home/planted"));
        EXPECT_FALSE(std::filesystem::exists(root / "repo/.git/opencode"));
        EXPECT_FALSE(std::filesystem::exists(root / "data/planted"));
        // Removed so that the second agent's round cannot pass on the file the first one left.
        std::filesystem::remove(root / "work/made.txt");
    }
}

} // namespace
} // namespace fb
