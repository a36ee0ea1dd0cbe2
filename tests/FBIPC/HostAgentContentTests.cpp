// The real FernbrightHost checking out what an agent wrote: a task's worktree made at another task's
// result, and a Combine merging results. Nothing there chooses a program or a host for the engine's git:
// an agent's .lfsconfig sends nothing anywhere (a loopback listener stands for its host, while the user's
// ~/.gitconfig holds an http.extraHeader token), and a hook manager's script the agent rewrote does not
// run, while the user's own first task still runs the user's hook.

#include "HostProgramFixture.hpp"

#include "FBCore/Text.hpp"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::git;

/// What `git lfs install` writes into the user's ~/.gitconfig.
const std::string lfsFilter = "[filter \"lfs\"]\n"
                              "\tclean = git-lfs clean -- %f\n"
                              "\tsmudge = git-lfs smudge -- %f\n"
                              "\tprocess = git-lfs filter-process\n"
                              "\trequired = true\n";
const std::string token = "Authorization: Bearer user-secret-token";
const std::string missingPointer = "version https://git-lfs.github.com/spec/v1\n"
                                   "oid sha256:" +
                                   std::string(64, 'e') + "\nsize 4000\n";

/// A loopback listener standing for the host an agent's file names: it takes every connection, keeps
/// what it is sent until the sender pauses or a request's head is complete, answers 404 and closes it.
class StandInHost {
public:
    StandInHost() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener, 16), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        EXPECT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        serving = std::thread([this] { serve(); });
    }
    ~StandInHost() {
        (void)!::write(stop[1], "x", 1);
        serving.join();
        ::close(listener);
        ::close(stop[0]);
        ::close(stop[1]);
    }
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    /// The connections taken so far and what they sent.
    std::pair<int, std::string> seen() {
        std::lock_guard lock(mutex);
        return {connections, received};
    }

    std::uint16_t port = 0;

private:
    void serve() {
        for (;;) {
            pollfd waits[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) continue;
            if (waits[1].revents) return;
            int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            std::string sent;
            pollfd readable{peer, POLLIN, 0};
            char buffer[4096];
            while (sent.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 2000) > 0) {
                ssize_t got = ::read(peer, buffer, sizeof buffer);
                if (got <= 0) break;
                sent.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string answer =
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::write(peer, answer.data(), answer.size());
            ::close(peer);
            std::lock_guard lock(mutex);
            ++connections;
            received += sent + "\n";
        }
    }

    int listener = -1;
    int stop[2] = {-1, -1};
    std::thread serving;
    std::mutex mutex;
    int connections = 0;
    std::string received;
};

class AgentContentTest : public test::HostProgramFixture {
protected:
    void SetUp() override {
        HostProgramFixture::SetUp();
        repo = makeRepo();
    }
    /// Writes the user's ~/.gitconfig, starts the service and adds the repository.
    void start(const std::string& gitconfig) {
        std::ofstream(root.path / "home" / ".gitconfig") << gitconfig;
        launch();
        firstSync();
        project = addProject(repo);
    }
    UUID dependentTask(const std::string& prompt, const std::vector<UUID>& dependsOn) {
        return createTask(project, prompt, "", dependsOn);
    }
    /// Whether a timeline item of the task reads `text`.
    bool noted(const UUID& task, const std::string& text) {
        for (const TimelineItem& item : timeline(task))
            if (item.text == text) return true;
        return false;
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path repo;
    UUID project;
};

struct LfsHost {
    const char* name;
    /// The URL an agent's .lfsconfig names, "PORT" standing for the listener's port.
    const char* url;
};

void PrintTo(const LfsHost& host, std::ostream* out) {
    *out << host.name;
}

class AgentLfsTest : public AgentContentTest, public ::testing::WithParamInterface<LfsHost> {};

TEST_P(AgentLfsTest, AnAgentsLfsConfigReachesNoHostWhenItsResultIsCheckedOut) {
    StandInHost agentsHost;
    std::string url = GetParam().url;
    url.replace(url.find("PORT"), 4, std::to_string(agentsHost.port));
    start(lfsFilter + "[http]\n\textraHeader = " + token + "\n");

    // The agent's object of present.dat is stored by the save's clean filter; missing.dat's exists nowhere.
    UUID alpha =
        createTask(project, "Alpha\n"
                            "@write .gitattributes=*.dat filter=lfs diff=lfs merge=lfs -text\n"
                            "@write .lfsconfig=[lfs]\\n  url = " +
                                url +
                                "\n"
                                "@write present.dat=present content\n"
                                "@write missing.dat=version https://git-lfs.github.com/spec/v1\\noid "
                                "sha256:" +
                                std::string(64, 'e') +
                                "\\nsize 4000\n"
                                "@say Done.");
    UUID bravo = createTask(project, "Bravo\n@write b.txt=bravo\n@say Done.");
    reviewed(alpha);
    reviewed(bravo);

    const std::string pointers =
        "Git LFS files whose objects are not in this repository were left as pointers: missing.dat.";
    TaskRecord dependent = reviewed(dependentTask("After alpha\n@write c.txt=charlie\n@say Done.", {alpha}));
    TaskRecord both = combined(project, {bravo, alpha});
    for (const TaskRecord& task : {dependent, both}) {
        SCOPED_TRACE(task.title);
        if (task.worktree.empty()) continue;
        EXPECT_EQ(read(fs::path(task.worktree) / "present.dat"), "present content\n");
        EXPECT_EQ(read(fs::path(task.worktree) / "missing.dat"), missingPointer);
        EXPECT_TRUE(noted(task.id, pointers));
    }
    auto [connections, received] = agentsHost.seen();
    EXPECT_EQ(connections, 0) << "the agent's host was reached, and sent:\n" << received;
    EXPECT_EQ(terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, AgentLfsTest,
                         ::testing::Values(LfsHost{"Http", "http://127.0.0.1:PORT/agent/info/lfs"},
                                           LfsHost{"Ssh", "ssh://agent@127.0.0.1:PORT/repo"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentContentTest, AHookManagersScriptTheAgentRewroteDoesNotRunWhereItsResultIsCheckedOut) {
    // A husky-style layout: the user's post-checkout hook runs the checkout's own .husky/post-checkout.
    const fs::path log = root.path / "hook-log";
    fs::create_directories(repo / ".husky");
    std::ofstream(repo / ".husky" / "post-checkout") << "echo \"user script ran in $PWD\" >> " << log << "\n";
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "husky"});
    fs::path hook = repo / ".git" / "hooks" / "post-checkout";
    std::ofstream(hook)
        << "#!/bin/sh\n[ -f .husky/post-checkout ] && sh -e .husky/post-checkout \"$@\"\nexit 0\n";
    fs::permissions(hook, fs::perms(0755));
    start("");

    UUID alpha =
        createTask(project, "Alpha\n@write .husky/post-checkout=echo \"agent script ran in $PWD\" >> " +
                                log.string() + "\n@say Done.");
    UUID bravo = createTask(project, "Bravo\n@write b.txt=bravo\n@say Done.");
    TaskRecord first = reviewed(alpha);
    reviewed(bravo);
    EXPECT_NE(read(log).find("user script ran in " + first.worktree + "\n"), std::string::npos)
        << "the user's own first task runs the user's hook: " << read(log);

    UUID after = dependentTask("After alpha\n@write c.txt=charlie\n@say Done.", {alpha});
    reviewed(after);
    reviewed(dependentTask("After both\n@write d.txt=delta\n@say Done.", {bravo, alpha}));
    combined(project, {alpha, bravo});
    Receipt again = command(Command{UUID::random(), CommandOp{CommandOp::retry{after}}});
    EXPECT_TRUE(again.ok) << again.message;
    reviewed(after);
    EXPECT_EQ(read(log).find("agent script ran"), std::string::npos) << read(log);
    EXPECT_EQ(terminate(), 0);
}

} // namespace
} // namespace fb
