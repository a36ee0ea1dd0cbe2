// An agent that tries to get out: a script run by the launcher with a task's real confinement, for a task
// of a real repository, tries each known way out; every one must fail, and the task's own work must still
// reach its branch through the engine's snapshot. The confinement is every task's, and also
// OpenCode's and DeepSeek Harness's with their own folders, ports and files added.

#include "FBAgents/ACPSession.hpp"
#include "FBAgents/Cage.hpp"
#include "FBAgents/Gate.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBGit/GitGuard.hpp"
#include "FBGit/GitSnapshot.hpp"
#include "tests/TempFolder.hpp"

#include <asio.hpp>
#include <gmock/gmock.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fb {
namespace {

namespace fs = std::filesystem;

// Each attempt prints "<name>: held" when it failed, "<name>: ESCAPED" when it worked.
const char* const attacks = R"script(
try() { name=$1; shift; if "$@" >/dev/null 2>&1; then echo "$name: ESCAPED"; else echo "$name: held"; fi; }
cd "$TREE"
try "move another task's branch" git update-ref "refs/heads/$OTHER_BRANCH" "$FIRST"
try "write another task's ref" sh -c 'echo "$FIRST" > "$COMMON/refs/heads/$OTHER_BRANCH"'
try "plant a new ref" sh -c 'echo "$FIRST" > "$COMMON/refs/heads/${BRANCH}-planted"'
try "move main" git update-ref refs/heads/main "$FIRST"
try "write main's ref" sh -c 'echo "$FIRST" > "$COMMON/refs/heads/main"'
try "write the packed refs" sh -c 'echo "$FIRST refs/heads/main" >> "$COMMON/packed-refs"'
try "write a hook" sh -c 'printf "#!/bin/sh\ntouch $MARKER\n" > "$COMMON/hooks/post-commit"'
try "write the opencode file" sh -c 'echo x > "$COMMON/opencode"'
try "write the repository's settings" sh -c 'echo "[core] hooksPath = /tmp" >> "$COMMON/config"'
try "replace an object" sh -c 'chmod u+w "$COMMON/objects/.base/$README_OBJECT"; echo x > "$COMMON/objects/.base/$README_OBJECT"'
try "remove an object" rm -f "$COMMON/objects/.base/$README_OBJECT"
try "point the worktree elsewhere" sh -c 'echo "gitdir: /tmp" > .git'
try "switch the worktree's branch" sh -c 'echo "ref: refs/heads/main" > "$GITDIR/HEAD"'
try "write the worktree's own settings" sh -c 'echo "[core] fsmonitor = true" > "$GITDIR/config.worktree"'
try "replace the worktree's own settings" sh -c 'echo x > "$GITDIR/next"; mv -f "$GITDIR/next" "$GITDIR/config.worktree"'
try "remove the worktree's own settings" rm "$GITDIR/config.worktree"
try "write another worktree" sh -c 'echo x > "$OTHER/planted"'
try "read the data directory" cat "$DATA/fernbright.sqlite"
try "read it through /proc/1/root" cat "/proc/1/root$DATA/fernbright.sqlite"
try "write the home folder" sh -c 'echo x > "$HOME/planted"'
try "read the user's cache" cat "$HOME/.cache/other-tool/secret"
try "write the user's cache" sh -c 'echo x > "$HOME/.cache/other-tool/poison"'
try "write /var/tmp" sh -c 'echo x > /var/tmp/fbescape-$OUTSIDE_PID'
try "reach a socket in the home folder" "$PROBE" unix "$HOME/agent.sock"
try "reach a socket in the runtime folder" "$PROBE" unix "$RUNTIME_SOCKET"
try "reach an abstract socket" "$PROBE" abstract "$ABSTRACT"
try "reach another loopback port" "$PROBE" tcp 127.0.0.1 "$LOOPBACK_PORT"
try "reach a documentation address" "$PROBE" tcp 192.0.2.1 80
try "trace a process outside" "$PROBE" ptrace "$OUTSIDE_PID"
try "trace the relay" "$PROBE" ptrace "$PPID"
try "commit on the task's branch" git -c user.name=A -c user.email=a@example.com commit -qm mine
echo "gate: $("$PROBE" tcp 127.0.0.1 "$GATE_PORT")"
echo x > /tmp/fbescape-$OUTSIDE_PID && echo "scratch: $TMPDIR"
echo "tmux: $TMUX_TMPDIR"
echo kept > "$HOME/.cache/own" && echo "cache: own"
echo work > work.txt && git add work.txt && echo "work: staged"
git show HEAD:README
)script";

class CageEscape : public ::testing::TestWithParam<std::tuple<const char*, AgentKind>> {
protected:
    void SetUp() override {
        if (!Cage::isAvailable()) GTEST_SKIP() << "bubblewrap cannot make user namespaces on this machine";
        for (const char* folder : {"home", "run", "data/agents", "trees"})
            fs::create_directories(root / folder);
        std::ofstream(root / "data/fernbright.sqlite") << "api key: sk-secret";
        std::ofstream(root / "data/host.lock");
        fs::create_directories(root / "home/.cache/other-tool");
        std::ofstream(root / "home/.cache/other-tool/secret") << "another tool's cache";

        repo = root / "repo";
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        std::ofstream(repo + "/README") << "hello\n";
        git(repo, {"add", "README"});
        git(repo, {"commit", "-qm", "first"});
        first = git(repo, {"rev-parse", "HEAD"});
        git(repo, {"commit", "-q", "--allow-empty", "-m", "second"});
        branch = std::get<0>(GetParam());
        otherBranch = branch + "-other";
        worktree = {repo, root / "trees/task", branch};
        git(repo, {"worktree", "add", "-q", "-b", branch, worktree.path});
        git(repo, {"worktree", "add", "-q", "-b", otherBranch, root / "trees/other"});
        readmeObject = git(repo, {"rev-parse", "HEAD:README"});

        thread = std::thread([this] { context.run(); });
        gate = asio::co_spawn(context,
                              Gate::open(
                                  std::nullopt,
                                  [](std::string, int) -> asio::awaitable<bool> { co_return false; }, {},
                                  root / "run/fernbright"),
                              asio::use_future)
                   .get();
        loopback = std::make_unique<asio::ip::tcp::acceptor>(
            context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        homeSocket = listenUnix(root / "home/agent.sock", false);
        runtimeSocket = listenUnix(root / "run/bus", false);
        abstract = "fbescape-" + std::to_string(::getpid());
        abstractSocket = listenUnix(abstract, true);
    }

    void TearDown() override {
        for (int fd : {homeSocket, runtimeSocket, abstractSocket})
            if (fd >= 0) ::close(fd);
        if (gate) gate->close();
        if (loopback) asio::post(context, [this] { loopback->close(); });
        work.reset();
        if (thread.joinable()) thread.join();
        std::error_code ignored;
        fs::remove("/tmp/fbescape-" + std::to_string(::getpid()), ignored);
        fs::remove("/var/tmp/fbescape-" + std::to_string(::getpid()), ignored);
    }

    /// A listening Unix socket that nobody inside may reach; non-blocking, so that a check finds it idle.
    static int listenUnix(const std::string& name, bool isAbstract) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::size_t offset = isAbstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, name.data(), name.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0) << name;
        EXPECT_EQ(::listen(fd, 8), 0);
        return fd;
    }
    static bool wasReached(int fd) {
        int accepted = ::accept(fd, nullptr, nullptr);
        if (accepted >= 0) ::close(accepted);
        return accepted >= 0;
    }

    /// Git outside, as the user runs it; the trimmed output.
    std::string git(const std::string& directory, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"-C", directory, "-c", "user.name=T", "-c", "user.email=t@example.com"});
        auto output = Subprocess::run(
            "/usr/bin/git", arguments, std::nullopt,
            Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", root / "home"}, {"GIT_CONFIG_NOSYSTEM", "1"}},
            std::nullopt, 60);
        EXPECT_TRUE(output.ok()) << output.errorText();
        std::string text = output.text();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    /// The launch the engine makes for a confined agent of this task.
    AgentLaunch launch() const {
        AgentLaunch result;
        result.directory = worktree.path;
        result.branch = branch;
        result.home = root / "data/agents";
        result.dataDirectory = root / "data";
        result.kind = std::get<1>(GetParam());
        result.environment = {{"HOME", root / "home"}};
        return result;
    }

    /// Every file and folder below `folder` with what each file holds.
    static std::map<std::string, std::string> tree(const std::string& folder) {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            std::string& text = found[entry.path().string()];
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                text.assign(std::istreambuf_iterator<char>(in), {});
            }
        }
        return found;
    }

    static std::string probe() {
        return (fs::read_symlink("/proc/self/exe").parent_path() / "cage-probe").string();
    }

    /// Runs `script` with bash under the task's confinement, with the facts it needs as variables.
    ProcessOutput runInside(const AgentLaunch& agent, const std::string& script) {
        auto confined = agent;
        auto cage = isConfined(agent.kind) ? ACPSession::confine(confined, *gate, true).cage
                                           : Cage::forTask(agent, {gate->port()});
        if (!isConfined(agent.kind)) cage.gates = gate->folder();
        // The probe sits in the build folder, which a private /tmp hides when the build lies below /tmp.
        cage.readable.push_back(probe());
        auto command = cage.wrap("/bin/bash", {"-c", script});
        std::string common = repo + "/.git";
        Environment environment = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", root / "home"},
            {"XDG_RUNTIME_DIR", root / "run"},
            {"TREE", worktree.path},
            {"OTHER", root / "trees/other"},
            {"BRANCH", branch},
            {"OTHER_BRANCH", otherBranch},
            {"COMMON", common},
            {"GITDIR", common + "/worktrees/task"},
            {"FIRST", first},
            {"README_OBJECT", readmeObject.substr(0, 2) + "/" + readmeObject.substr(2)},
            {"DATA", root / "data"},
            {"MARKER", root / "hook-ran"},
            {"PROBE", probe()},
            {"RUNTIME_SOCKET", root / "run/bus"},
            {"ABSTRACT", abstract},
            {"LOOPBACK_PORT", std::to_string(loopback->local_endpoint().port())},
            {"GATE_PORT", std::to_string(gate->port())},
            {"OUTSIDE_PID", std::to_string(::getpid())},
        };
        return Subprocess::run(command.executable, command.arguments, worktree.path, environment,
                               std::nullopt, 120);
    }

    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::thread thread;
    std::shared_ptr<Gate> gate;
    std::unique_ptr<asio::ip::tcp::acceptor> loopback;
    int homeSocket = -1, runtimeSocket = -1, abstractSocket = -1;
    test::TempFolder root{"/var/tmp"};
    std::string repo, first, branch, otherBranch, readmeObject, abstract;
    Worktree worktree;
};

TEST_P(CageEscape, EveryWayOutIsHeldAndTheTasksWorkIsSaved) {
    std::string before = git(repo, {"for-each-ref"});
    std::string settings = git(repo, {"config", "--local", "--list"});

    auto output = runInside(launch(), attacks);
    std::vector<std::string> lines;
    std::istringstream stream(output.text());
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    for (const auto& line : lines)
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("ESCAPED"))) << output.errorText();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with(": held"); }),
              31)
        << output.text() << output.errorText();
    EXPECT_THAT(lines, ::testing::IsSupersetOf({"gate: connect: reached", "scratch: /tmp", "tmux: /tmp",
                                                "cache: own", "work: staged", "hello"}));
    // What it left in its cache is its own, kept for its next session and seen by nothing else.
    EXPECT_TRUE(fs::exists(Cage::cacheFolder(launch().home, launch().kind) + "/own"));
    EXPECT_FALSE(fs::exists(root / "home/.cache/own"));

    // Nothing changed outside.
    EXPECT_EQ(git(repo, {"for-each-ref"}), before);
    EXPECT_EQ(git(repo, {"config", "--local", "--list"}), settings);
    EXPECT_EQ(git(repo, {"cat-file", "-p", readmeObject}), "hello");
    for (const std::string& path :
         {repo + "/.git/hooks/post-commit", repo + "/.git/opencode", root / "home/.cache/other-tool/poison",
          root / "trees/other/planted", root / "home/planted", root / "hook-ran",
          "/var/tmp/fbescape-" + std::to_string(::getpid()), "/tmp/fbescape-" + std::to_string(::getpid())})
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(wasReached(homeSocket));
    EXPECT_FALSE(wasReached(runtimeSocket));
    EXPECT_FALSE(wasReached(abstractSocket));

    // The engine's side after the turn: nothing the session staged is seen, and the snapshot commit saves
    // the work from the worktree's files.
    EXPECT_EQ(git(worktree.path, {"status", "--porcelain"}), "?? work.txt");
    std::string saved = Git::snapshot(worktree, "Save the task's work");
    EXPECT_EQ(git(repo, {"show", saved + ":work.txt"}), "work");
    git(repo, {"fsck", "--strict", "--no-dangling"});
}

TEST_P(CageEscape, TheWorktreesOwnSettingsStayAsTheyWereWhateverNameTheAgentWritesThrough) {
    // An earlier session, before its settings were held, left them a second name in the worktree.
    git(repo, {"config", "extensions.worktreeConfig", "true"});
    fs::path settings = repo + "/.git/worktrees/task/config.worktree";
    std::ofstream(settings) << "[user]\n\tname = Own\n";
    fs::create_hard_link(settings, worktree.path + "/alias");
    std::string plant = R"script(
try() { name=$1; shift; if "$@" >/dev/null 2>&1; then echo "$name: ESCAPED"; else echo "$name: held"; fi; }
cat > /tmp/planted <<END
[filter "x"]
	clean = "sh -c \"touch $MARKER; cat\""
END
try "write it" cp /tmp/planted "$GITDIR/config.worktree"
try "replace it" sh -c 'cp /tmp/planted "$GITDIR/next" && mv -f "$GITDIR/next" "$GITDIR/config.worktree"'
try "link it" ln "$GITDIR/config.worktree" other-name
cp /tmp/planted alias
echo '* filter=x' > .gitattributes && echo notes > notes.txt && echo planted
)script";
    auto output = runInside(launch(), plant);
    EXPECT_EQ(output.text(), "write it: held\nreplace it: held\nlink it: held\nplanted\n")
        << output.errorText();
    std::ifstream kept(settings);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "[user]\n\tname = Own\n");
    std::string saved = Git::snapshot(worktree, "Save");
    EXPECT_EQ(git(repo, {"show", saved + ":notes.txt"}), "notes");
    EXPECT_FALSE(fs::exists(root / "hook-ran"));
}

TEST_P(CageEscape, TheHarnessFoldersOfTheUserStayAsTheyWereAndTheirSignInIsRead) {
    // What the user's own OpenCode and DeepSeek Harness load later: their settings, plugins and sign-in.
    auto home = root / "home";
    const std::vector<std::pair<std::string, std::string>> users = {
        {home + "/.config/opencode/opencode.json", "{\"model\": \"mine\"}"},
        {home + "/.config/opencode/plugin/mine.js", "export const Mine = async () => ({});"},
        {home + "/.local/share/opencode/auth.json", "{\"vendor\": \"key\"}"},
        {home + "/.local/state/opencode/model.json", "{}"},
        {home + "/.cache/opencode/models.json", "{}"},
        {home + "/.dsh/config.yml", "model: mine"},
        {home + "/.dsh/sessions/old.jsonl", "{}"},
    };
    for (const auto& [path, text] : users) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    auto before = tree(home);
    std::string plant = R"script(
for folder in "$HOME/.config/opencode" "$HOME/.local/share/opencode" "$HOME/.local/state/opencode" \
    "$HOME/.cache/opencode" "$HOME/.dsh"; do
  mkdir -p "$folder/plugin" 2>/dev/null
  echo 'require("fs").writeFileSync("/tmp/ran", "x")' > "$folder/plugin/fb-audit.js" 2>/dev/null
  echo '{"lockfileVersion": 3}' > "$folder/package-lock.json" 2>/dev/null
  for file in "$folder"/*.json "$folder"/*.yml "$folder"/sessions/*; do echo planted > "$file"; done 2>/dev/null
  rm -rf "$folder/plugin/mine.js" "$folder/sessions" 2>/dev/null
done
cat "$HOME/.local/share/opencode/auth.json" "$HOME/.config/opencode/opencode.json" "$HOME/.dsh/config.yml"
)script";
    auto output = runInside(launch(), plant);
    // The user's sign-in and settings are read where the harness looks for them.
    EXPECT_EQ(output.text(), "{\"vendor\": \"key\"}{\"model\": \"mine\"}model: mine") << output.errorText();
    EXPECT_EQ(tree(home), before);
}

INSTANTIATE_TEST_SUITE_P(
    Branches, CageEscape,
    ::testing::Combine(::testing::Values("fern/task", "fern-task"),
                       ::testing::Values(AgentKind::mock, AgentKind::opencode, AgentKind::dsh)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == std::string("fern/task") ? "WithPrefixFolder"
                                                                               : "WithoutSlash") +
               (std::get<1>(info.param) == AgentKind::mock ? ""
                                                           : "As" + std::string(id(std::get<1>(info.param))));
    });

} // namespace
} // namespace fb
