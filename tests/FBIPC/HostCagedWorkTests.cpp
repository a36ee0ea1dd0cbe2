// The real FernbrightHost running caged harnesses (stand-ins doing the steps) in the real cage. What a
// caged session writes in its harness's own folders (its cache, data, state, DeepSeek Harness's home) is
// its task's alone: another task's session never reads it, a resumed session of the same task finds it,
// and it goes with the task. A command of the project that runs on a caged agent's files (the check, the
// setup command of a task that starts from its result, a Combine's check) runs in that agent's cage, while
// one on work no caged agent wrote runs with the user's rights as before. The record follows the caged
// agent's commits, whatever names a later start (a deleted task's kept branch, `~1`, a tag, a raw id, a
// branch the user merged them into) and on every road (a follow-up, a retry, a Combine's source), until the
// user accepts them.

#include "HostProgramFixture.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

/// What a caged harness finds in its own folders: the user's names of them, as each harness spells them.
struct Harness {
    AgentKind kind;
    const char* name;
    const char* version;
    const char* model;
    /// Where its session keeps what lets it continue: a folder of its own.
    const char* state;
    /// What it writes in its own folders, one path a line.
    const char* plants;
};

const std::vector<Harness> harnesses = {
    {AgentKind::opencode, "opencode", "opencode 1.0", "test/model",
     "${XDG_DATA_HOME:-$HOME/.local/share}/opencode/state",
     "${XDG_CACHE_HOME:-$HOME/.cache}/opencode/bin/rg\n"
     "${XDG_DATA_HOME:-$HOME/.local/share}/opencode/storage/planted\n"
     "${XDG_STATE_HOME:-$HOME/.local/state}/opencode/planted\n"},
    {AgentKind::dsh, "dsh", "dsh 0.1", "test-model", "${DSH_HOME:-$HOME/.dsh}/state",
     "${XDG_CACHE_HOME:-$HOME/.cache}/dsh/planted\n"
     "${DSH_HOME:-$HOME/.dsh}/planted\n"},
};

std::string sentence(const std::string& host) {
    return "Fern Bright's network gate refused " + host +
           ":443: the agents whose work this command runs on may not reach it, and no one is there to ask.";
}

class CagedWorkTest : public test::HostProgramFixture {
protected:
    /// The session's opening: it can resume, and offers the one `model`.
    static nlohmann::json opening(const char* method, const std::string& model = "test-model") {
        nlohmann::json options = {{{"id", "model"},
                                   {"category", "model"},
                                   {"currentValue", model},
                                   {"options", {{{"value", model}, {"name", model}}}}}};
        nlohmann::json opened = {{"configOptions", options}};
        if (std::string(method) == "session/new") opened["sessionId"] = "S";
        return nlohmann::json::array({
            {{"expect", {{"method", "initialize"}}}, {"capture", {{"i", "/id"}}}},
            {{"send",
              {{"jsonrpc", "2.0"},
               {"id", "${i}"},
               {"result",
                {{"protocolVersion", 1},
                 {"agentCapabilities",
                  {{"sessionCapabilities", {{"resume", nlohmann::json::object()}}}}}}}}}},
            {{"expect", {{"method", method}}}, {"capture", {{"n", "/id"}}}},
            {{"send", {{"jsonrpc", "2.0"}, {"id", "${n}"}, {"result", opened}}}},
        });
    }
    /// One turn: `work` runs in the worktree, then the turn ends.
    static void turn(nlohmann::json& steps, const std::string& work) {
        steps.push_back({{"expect", {{"method", "session/prompt"}}}, {"capture", {{"p", "/id"}}}});
        steps.push_back({{"run", work}});
        steps.push_back(
            {{"send", {{"jsonrpc", "2.0"}, {"id", "${p}"}, {"result", {{"stopReason", "end_turn"}}}}}});
    }
    /// A stand-in for the harness that plays `fresh` for a new session and `resumed` when its own state
    /// says it worked in this worktree before, as a harness finds its sessions in its own folders.
    fs::path standIn(const Harness& harness, const nlohmann::json& fresh, const nlohmann::json& resumed) {
        fs::path folder = root.path / harness.name;
        confinedStandIn(folder, harness.name, harness.version, fresh);
        std::ofstream(folder / "resumed.json") << nlohmann::json{{"steps", resumed}}.dump();
        fs::path script = folder / harness.name;
        std::ofstream(script)
            << "#!/bin/sh\n"
               "case \"$1\" in --version) echo '"
            << harness.version << "'; exit 0;; models) echo '" << harness.model
            << "'; exit 0;; esac\n"
               "scenario=\"$(dirname \"$0\")/scenario.json\"\n"
               "if [ \"$(cat \""
            << harness.state
            << "\" 2>/dev/null)\" = \"$PWD\" ]; then scenario=\"$(dirname \"$0\")/resumed.json\"; fi\n"
               "FAKE_AGENT_SCENARIO=\"$scenario\" exec \"$(dirname \"$0\")/fake-agent\" \"$@\"\n";
        fs::permissions(script, fs::perms(0755));
        return script;
    }
    /// A new task of the project on `kind`, depending on `dependsOn`; its id.
    UUID create(const UUID& project, AgentKind kind, const std::string& prompt, const std::string& model,
                std::vector<UUID> dependsOn = {}) {
        NewTask task;
        task.projectID = project;
        task.prompt = prompt;
        task.agent = kind;
        task.model = model;
        task.access = AccessMode::supervised;
        task.dependsOn = std::move(dependsOn);
        Receipt made = io.run(client->submit(CommandOp{CommandOp::createTask{task}}));
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }
    void setCommands(const UUID& project, const std::string& check, const std::string& setup) {
        for (Project found : sync().projects) {
            if (found.id != project) continue;
            found.testCommand = check;
            found.setupCommand = setup;
            Receipt saved = command(Command{UUID::random(), CommandOp{CommandOp::updateProject{found}}});
            ASSERT_TRUE(saved.ok) << saved.message;
        }
    }
    /// What the task's "check" or "setup" step printed (the last run of it).
    std::string printed(const TaskRecord& task, const std::string& step, const std::string& setup) {
        if (step == "check") return task.verification ? task.verification->tail : "";
        std::string output;
        for (const TimelineItem& item : timeline(task.id))
            if (item.kind == ItemKind::command && item.text == setup) output = item.detail;
        return output;
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    /// The regular files below `folder` with one of these names.
    static std::vector<std::string> named(const fs::path& folder, const std::vector<std::string>& names) {
        std::vector<std::string> found;
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file(error) &&
                std::find(names.begin(), names.end(), it->path().filename().string()) != names.end())
                found.push_back(it->path().string());
        return found;
    }
};

class HarnessFoldersTest : public CagedWorkTest, public ::testing::WithParamInterface<Harness> {};

TEST_P(HarnessFoldersTest, AreTheTasksOwnFoundAgainOnResumeAndGoneWithTheTask) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    const Harness& harness = GetParam();

    // Each new session lists which of its own folders' plants it finds, then plants them (OpenCode's rg
    // among them) and notes the worktree it worked in as its state. A resumed one says what it finds.
    std::string plants = harness.plants;
    std::string fresh =
        "while read -r plant; do eval \"plant=$plant\"; [ -e \"$plant\" ] && echo \"$plant\"; "
        "done <<'END' > seen.txt\n" +
        plants +
        "END\n"
        "while read -r plant; do eval \"plant=$plant\"; mkdir -p \"$(dirname \"$plant\")\" && "
        "printf '#!/bin/sh\\necho planted\\n' > \"$plant\" && chmod +x \"$plant\"; done <<'END'\n" +
        plants + "END\nstate=\"" + harness.state +
        "\"; mkdir -p \"$(dirname \"$state\")\" && echo \"$PWD\" > \"$state\"\n";
    std::string again = "while read -r plant; do eval \"plant=$plant\"; [ -e \"$plant\" ] && echo found; "
                        "done <<'END' > resumed.txt\n" +
                        plants + "END\n";
    nlohmann::json first = opening("session/new", harness.model);
    nlohmann::json second = opening("session/resume", harness.model);
    turn(first, fresh);
    turn(second, again);
    fs::path agent = standIn(harness, first, second);

    launch();
    firstSync();
    usePath(harness.kind, agent);
    awaitUsable(harness.kind);
    UUID a = create(addProject(support::makeRepository(root.path, "a")), harness.kind, "go", harness.model);
    TaskRecord doneA = reviewed(a);
    ASSERT_TRUE(fs::exists(fs::path(doneA.worktree) / "seen.txt")) << "the session's work did not run";
    EXPECT_EQ(read(fs::path(doneA.worktree) / "seen.txt"), "");

    // Another project's session finds none of what the first planted.
    UUID b = create(addProject(support::makeRepository(root.path, "b")), harness.kind, "go", harness.model);
    TaskRecord doneB = reviewed(b);
    EXPECT_EQ(read(fs::path(doneB.worktree) / "seen.txt"), "") << "it found another task's files";

    // The first task's own session continues, and finds all it planted.
    Receipt sent = command(Command{UUID::random(), CommandOp{CommandOp::sendMessage{a, "again"}}});
    ASSERT_TRUE(sent.ok) << sent.message;
    ASSERT_TRUE(
        test::eventually([&] { return fs::exists(fs::path(doneA.worktree) / "resumed.txt"); }, 180s, 100ms))
        << "the session was not resumed: " << taskOf(a).note;
    reviewed(a);
    std::size_t lines = static_cast<std::size_t>(std::count(plants.begin(), plants.end(), '\n'));
    std::string found;
    for (std::size_t line = 0; line < lines; ++line)
        found += "found\n";
    EXPECT_EQ(read(fs::path(doneA.worktree) / "resumed.txt"), found);

    // What the sessions planted goes with their tasks.
    for (const UUID& id : {a, b}) {
        Receipt deleted = command(Command{UUID::random(), CommandOp{CommandOp::deleteTask{id, true, true}}});
        EXPECT_TRUE(deleted.ok) << deleted.message;
    }
    EXPECT_THAT(named(data, {"rg", "planted", "state"}), ::testing::IsEmpty());
    expectStopsOnSigterm();
}

INSTANTIATE_TEST_SUITE_P(CagedHarnesses, HarnessFoldersTest, ::testing::ValuesIn(harnesses),
                         [](const auto& info) { return std::string(info.param.name); });

/// What an agent writes for the project's commands: the check (`make test`) and the setup script each
/// report whether they run without new privileges, write outside the worktree (the host's /tmp and the
/// user's home), write in the worktree, and reach a host no list allows.
std::string rewriting(const fs::path& outside) {
    std::string script = "mkdir -p '" + outside.string() + "' && echo ran > '" + outside.string() +
                         "'/$1-$(basename \"$PWD\")\n"
                         "echo ran > \"$HOME/$1-$(basename \"$PWD\")\"\n"
                         "grep NoNewPrivs /proc/self/status\n"
                         "echo built > built-by-$1.txt\n"
                         "curl -s -o /dev/null --max-time 20 https://not-listed.test/; echo \"curl $?\"\n";
    return "cat > commands.sh <<'END'\n" + script +
           "END\n"
           "printf 'test:\\n\\tsh commands.sh check\\n' > Makefile\n"
           "echo work > work-$(basename \"$PWD\").txt\n";
}

TEST_F(CagedWorkTest, TheProjectsCommandsOnACagedAgentsFilesRunInItsCage) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    fs::path outside = root.path / "outside";
    fs::path repo = makeRepo();
    std::ofstream(repo / "Makefile") << "test:\n\t@echo checked\n";
    std::ofstream(repo / "commands.sh") << "echo set up\n";
    support::git(repo, {"add", "-A"});
    support::git(repo, {"commit", "-q", "-m", "commands"});

    nlohmann::json steps = opening("session/new");
    turn(steps, rewriting(outside));
    fs::path agent = confinedStandIn(root.path / "dsh", "dsh", "dsh 0.1", steps);
    launch();
    firstSync();
    usePath(AgentKind::dsh, agent);
    awaitUsable(AgentKind::dsh);
    UUID project = addProject(repo);
    setCommands(project, "make test", "sh commands.sh setup");

    // A caged agent's files, and the same files written by the demo agent, which the engine does not cage.
    UUID caged = create(project, AgentKind::dsh, "go", "test-model");
    reviewed(caged);
    std::ofstream(root.path / "rewrite.sh") << rewriting(outside);
    UUID plain = createTask(project, "@run sh '" + (root.path / "rewrite.sh").string() + "'\n@say Done.");
    reviewed(plain);
    // A task that starts from the caged result runs its setup on those files; a Combine checks them.
    UUID after = create(project, AgentKind::mock, "@say Done.", "", {caged});
    reviewed(after);
    TaskRecord combination = combined(project, {caged, plain});

    struct Case {
        const char* name;
        UUID task;
        const char* step; ///< "check" or "setup"
        bool caged;
    };
    const std::vector<Case> cases = {
        {"the caged agent's check", caged, "check", true},
        {"the demo agent's check", plain, "check", false},
        {"the setup of a task that starts from the caged result", after, "setup", true},
        {"the check of a Combine that holds the caged result", combination.id, "check", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskRecord done = taskOf(c.task);
        std::string output = printed(done, c.step, "sh commands.sh setup");
        if (output.find("NoNewPrivs:") == std::string::npos) {
            ADD_FAILURE() << "the " << c.step << " did not run: " << output;
            continue;
        }
        std::string ran = std::string(c.step) + "-" + fs::path(done.worktree).filename().string();
        EXPECT_TRUE(fs::exists(fs::path(done.worktree) / ("built-by-" + std::string(c.step) + ".txt")))
            << "the worktree is writable";
        EXPECT_EQ(fs::exists(outside / ran), !c.caged) << "it wrote in the host's /tmp";
        EXPECT_EQ(fs::exists(root.path / "home" / ran), !c.caged) << "it wrote in the user's home";
        if (c.caged) {
            EXPECT_THAT(output, HasSubstr("NoNewPrivs:\t1"));
            EXPECT_THAT(output, HasSubstr(sentence("not-listed.test")));
        } else {
            EXPECT_THAT(output, Not(HasSubstr(sentence("not-listed.test"))));
        }
    }
    expectStopsOnSigterm();
}

TEST_F(CagedWorkTest, ACagedAgentsCommitsStayCagedOnEveryStartUntilTheUserAcceptsThem) {
    if (!canConfine()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    fs::path outside = root.path / "outside";
    fs::path repo = makeRepo();
    std::ofstream(repo / "commands.sh") << "echo set up\n";
    support::git(repo, {"add", "-A"});
    support::git(repo, {"commit", "-q", "-m", "commands"});

    // A session plants the project's setup script (the first save); resumed, it adds a file (the second).
    const Harness& dsh = harnesses[1];
    nlohmann::json first = opening("session/new", dsh.model);
    nlohmann::json second = opening("session/resume", dsh.model);
    turn(first, rewriting(outside) + "state=\"" + dsh.state +
                    "\"; mkdir -p \"$(dirname \"$state\")\" && echo \"$PWD\" > \"$state\"\n");
    turn(second, "echo two > two.txt\n");
    fs::path agent = standIn(dsh, first, second);
    launch();
    firstSync();
    usePath(dsh.kind, agent);
    awaitUsable(dsh.kind);
    UUID project = addProject(repo);
    setCommands(project, "sh commands.sh check", "sh commands.sh setup");

    UUID caged = create(project, dsh.kind, "go", dsh.model);
    TaskRecord once = reviewed(caged);
    Receipt sent = command(Command{UUID::random(), CommandOp{CommandOp::sendMessage{caged, "again"}}});
    ASSERT_TRUE(sent.ok) << sent.message;
    ASSERT_TRUE(
        test::eventually([&] { return fs::exists(fs::path(once.worktree) / "two.txt"); }, 180s, 100ms))
        << "the session was not resumed: " << taskOf(caged).note;
    TaskRecord twice = reviewed(caged);
    ASSERT_TRUE(once.result && twice.result);
    ASSERT_EQ(support::gitText(repo, {"rev-parse", twice.branch + "~1"}), once.result->head);
    support::git(repo, {"tag", "kept", twice.result->head});

    // The same work by a caged agent, accepted by the user.
    UUID accepted = create(project, dsh.kind, "go", dsh.model);
    TaskRecord seen = reviewed(accepted);
    Receipt took = command(Command{UUID::random(), CommandOp{CommandOp::accept{accepted}}});
    ASSERT_TRUE(took.ok) << took.message;

    // The app offers to delete a task keeping its branch.
    Receipt deleted = command(Command{UUID::random(), CommandOp{CommandOp::deleteTask{caged, true, false}}});
    ASSERT_TRUE(deleted.ok) << deleted.message;

    // The user merges by hand the caged work and the accepted work, each into a branch of their own, and the
    // caged work into a task's worktree, which then has a follow-up.
    for (const auto& [branch, work] :
         {std::pair<std::string, std::string>{"merged", "kept"}, {"merged-accepted", seen.branch}}) {
        support::git(repo, {"checkout", "-q", "-b", branch});
        support::git(repo, {"merge", "-q", "--no-ff", "-m", "By hand", work});
        support::git(repo, {"checkout", "-q", "main"});
    }
    UUID followed = createTask(project, "@say Done.");
    support::git(reviewed(followed).worktree, {"merge", "-q", "--no-ff", "-m", "By hand", "kept"});
    ASSERT_TRUE(
        command(Command{UUID::random(), CommandOp{CommandOp::sendMessage{followed, "@say Again."}}}).ok);
    // A task on the work, retried; a task on it and one of the user's, combined.
    UUID retried = createTask(project, "@say Done.", "kept");
    reviewed(retried);
    ASSERT_TRUE(command(Command{UUID::random(), CommandOp{CommandOp::retry{retried}}}).ok);
    // The user's first: a Combine starts from its first source's base.
    UUID users = createTask(project, "@run echo b > b.txt\n@say Done.");
    UUID source = createTask(project, "@run echo a > a.txt\n@say Done.", "kept");
    reviewed(source);
    reviewed(users);
    std::optional<UUID> combination = combine(project, {users, source});
    ASSERT_TRUE(combination);

    struct Case {
        const char* name;
        std::string base; ///< a new task's; none: the row's `task`
        bool caged;
        UUID task = {};
        const char* step = "setup"; ///< "check" or "setup"
    };
    const std::vector<Case> cases = {
        {"the deleted task's kept branch", twice.branch, true},
        {"its branch ~1, the first of two saves", twice.branch + "~1", true},
        {"a tag on its work", "kept", true},
        {"the raw id of its first save", once.result->head, true},
        {"the branch of the work the user accepted", seen.branch, false},
        {"a branch the user merged its work into", "merged", true},
        {"a branch the user merged the accepted work into", "merged-accepted", false},
        {"the follow-up of a task the user merged its work into", "", true, followed, "check"},
        {"the retry of a task on its work", "", true, retried},
        {"the Combine of a task of the user's and one on its work", "", true, *combination, "check"},
    };
    std::vector<UUID> started;
    for (const Case& c : cases)
        started.push_back(c.task == UUID{} ? createTask(project, "@say Done.", c.base) : c.task);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        TaskRecord done = reviewed(started[i]);
        std::string output = printed(done, c.step, "sh commands.sh setup");
        if (output.find("NoNewPrivs:") == std::string::npos) {
            ADD_FAILURE() << "the " << c.step << " did not run: " << output;
            continue;
        }
        std::string ran = std::string(c.step) + "-" + fs::path(done.worktree).filename().string();
        EXPECT_EQ(fs::exists(outside / ran), !c.caged) << "it wrote in the host's /tmp";
        EXPECT_EQ(fs::exists(root.path / "home" / ran), !c.caged) << "it wrote in the user's home";
        EXPECT_EQ(output.find("NoNewPrivs:\t1") != std::string::npos, c.caged) << output;
    }
    expectStopsOnSigterm();
}

} // namespace
} // namespace fb
