// The app model and the real background service program on a session without systemd: a stand-in
// `systemctl` on PATH that cannot reach a user manager, as in containers and minimal sessions.

#include "EndToEndFixture.hpp"

#include "FernbrightMac/Core/CommandRunner.hpp"
#include "FernbrightMac/Core/RootView.hpp"
#include "FernbrightMac/Core/SystemdServiceManager.hpp"
#include "tests/ScopedVariable.hpp"

#include <csignal>
#include <fstream>

namespace fb::testing_app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the app model against the real service program while every systemctl call fails, and checks
// what the app reports and which processes exist. A service gets going in one of two ways:
// launchHost() starts it as the test's own process, or enableService() has the app start it for
// the session. The tests then wait with pumpUntil, which keeps the app's work going until a
// condition holds. Processes started for the session are found through /proc, both to check them
// and to end them after the test. The text here is the banner expected after the second way.
const char* sessionOnlyText =
    "systemd is not available in this session, so the background service was started "
    "for this session only. It will not start again at login.";

class OfflineSystemd : public EndToEnd {
protected:
    // The base fixture is set up first, then the failing systemctl is written into the test's own
    // bin folder. It adds its arguments to a file as one line per call, which systemctlCalls()
    // counts.
    void SetUp() override {
        EndToEnd::SetUp();
        fs::create_directories(root.path / "bin");
        root.script("bin/systemctl", "echo \"$*\" >> '" + calls.string() +
                                         "'\n"
                                         "echo 'Failed to connect to bus: No medium found' >&2\n"
                                         "exit 1");
        // The test's folder comes first, so its systemctl is found before an installed one, while
        // other programs are still found in the rest of PATH.
        path.emplace("PATH", (root.path / "bin").string() + ":" + std::getenv("PATH"));
        serviceManager = &systemd;
    }
    void TearDown() override {
        EndToEnd::TearDown();
        // A service started for the session is nobody's child: it is ended by its process id.
        for (pid_t pid : sessionHosts()) {
            ::kill(pid, SIGTERM);
            // waitpid works only for a process's own children, so the end is seen by the entry in
            // /proc going away. Waiting for it keeps a service from outliving its test.
            EXPECT_TRUE(test::eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); },
                                         std::chrono::seconds(120)));
        }
    }

    /// The service programs on the standard data directory, as their command lines say.
    std::vector<pid_t> sessionHosts() const {
        std::vector<pid_t> found;
        // The kernel separates the arguments in cmdline with zero bytes, so the marker joins
        // "--data" and the path with one. As the path lies under this test's root, services of
        // other roots don't match.
        const std::string marker = std::string("--data") + '\0' + (root.path / "standard").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            // Only names made of digits are processes. The check also keeps std::stoi below from
            // meeting anything else.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline");
            // A process that ends during the walk gives an empty line, which matches nothing and
            // is passed over.
            std::string line{std::istreambuf_iterator<char>(in), {}};
            if (line.find("FernbrightHost") != std::string::npos && line.find(marker) != std::string::npos)
                found.push_back(std::stoi(name));
        }
        return found;
    }
    // Before the first call the file doesn't exist, and the count is then 0.
    int systemctlCalls() const {
        std::ifstream in(calls);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }

    fs::path calls = root.path / "systemctl.calls";
    std::optional<test::ScopedVariable> path;
    SystemCommandRunner runner;
    // Declared after the runner, which it is given when it is built, so the two must keep this
    // order. Unit files would go under the test's root and not into the user's own folder.
    SystemdServiceManager systemd{
        LocalService("e2e").name, "e2e",
        SystemdServiceManager::Place{root.path / "units", program("FernbrightHost")}, runner};
};

TEST_F(OfflineSystemd, TheAppUsesAServiceStartedByHandSaysWhenItHasEndedAndReconnects) {
    launchHost();
    auto& app = make({});
    const auto begun = Clock::now();
    app.start();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); })) << app.banner().value_or("");
    // The app must not run an engine of its own here, since the service started by hand already
    // holds the data directory.
    EXPECT_FALSE(app.engine()) << "the service holds the data directory";
    EXPECT_EQ(app.startsAtLogin(), false);

    EXPECT_EQ(terminate(host), 0);
    // Taken after terminate() has returned, so the time the service needs to shut down isn't
    // counted as the app's delay.
    const auto killed = Clock::now();
    // Its socket is gone with it: the service is off, and the first page shows.
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::needsService>(); }, std::chrono::seconds(10)));
    const auto offAfter = std::chrono::duration<double>(Clock::now() - killed).count();
    EXPECT_LT(offAfter, 3) << "told at the first poll that finds no socket";
    EXPECT_FALSE(app.cutOff());
    EXPECT_FALSE(app.banner());

    launchHost();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); }));
    EXPECT_FALSE(app.cutOff());
    EXPECT_FALSE(app.banner());

    const auto seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    // Allows one call at the start and one more for every full 4 seconds: a run of 10 seconds may
    // make 1 + 2 = 3. This keeps the app from asking systemctl at each poll.
    EXPECT_LE(systemctlCalls(), 1 + static_cast<int>(seconds / 4)) << "over " << seconds << " seconds";
    std::cout << "[ figures  ] off shown " << offAfter << " s after the service ended; " << systemctlCalls()
              << " systemctl calls in " << seconds << " s\n";
}

TEST_F(OfflineSystemd, AFrozenServiceIsNoticedWithinSecondsAndNeverActsLaterOnAStopGivenMeanwhile) {
    launchHost();
    auto& app = make({});
    ASSERT_NO_FATAL_FAILURE(addARepository(app));
    createDemoTask(app, "@sleep 600");
    // Returns a copy of the first running task, so its id stays usable while the app's own tasks
    // change.
    const auto running = [&app]() -> std::optional<TaskRecord> {
        for (const auto& [id, task] : app.tasks())
            if (task.state == TaskState::running) return task;
        return std::nullopt;
    };
    ASSERT_TRUE(pumpUntil([&] { return running().has_value(); })) << app.banner().value_or("");
    const auto task = *running();

    // Frozen, as by a debugger or a suspended session: its socket still takes what is sent.
    ASSERT_EQ(::kill(host->pid(), SIGSTOP), 0);
    // Wakes the service however the test ends, even when an ASSERT returns early. A stopped
    // process does not act on SIGTERM until it continues, so the fixture could not end it
    // otherwise. A second SIGCONT to a running process does no harm.
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{host->pid()};
    const auto frozen = Clock::now();
    // Sent while the service is stopped: the socket accepts the command, but nobody reads it until
    // the service wakes.
    app.run(CommandOp{CommandOp::stop{task.id}});
    // Waits up to 20 seconds although the limit is 10, so a slow answer is reported with its
    // measured time.
    ASSERT_TRUE(pumpUntil([&] { return app.cutOff(); }, std::chrono::seconds(20)))
        << "still not noticed after 20 s";
    const auto noticed = std::chrono::duration<double>(Clock::now() - frozen).count();
    EXPECT_LT(noticed, 10) << "noticed within a few seconds";
    ASSERT_TRUE(pumpUntil(
        [&] {
            return app.banner() ==
                   localizer.tr(Loc("The background service stopped answering before it took your last "
                                    "action, so it was not carried out. What is shown is as it was last "
                                    "known."));
        },
        std::chrono::seconds(20)))
        << app.banner().value_or("");

    ::kill(host->pid(), SIGCONT);
    const auto thawed = Clock::now();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); })) << app.banner().value_or("");
    const auto back = std::chrono::duration<double>(Clock::now() - thawed).count();
    EXPECT_FALSE(app.cutOff());
    EXPECT_FALSE(app.banner()) << "the notice goes once it answers";
    // Round trips through the engine after the woken service has read what waited in its socket.
    for (int i = 0; i < 3; ++i) {
        bool polled = false;
        // The app and the flag are passed as parameters, not captured. A coroutine keeps its
        // parameters until it ends, but the lambda is a temporary that is gone before the
        // coroutine resumes, and its captures would go with it.
        app.spawn([](AppModel& app, bool& polled) -> asio::awaitable<void> {
            co_await app.poll();
            polled = true;
        }(app, polled));
        ASSERT_TRUE(pumpUntil([&] { return polled; }));
    }
    ASSERT_TRUE(app.tasks->contains(task.id));
    // Three finished polls leave time for a late stop to show. The banner said the action was not
    // carried out, so the task must still be running.
    EXPECT_EQ(app.tasks->at(task.id).state, TaskState::running) << "the stop given while it was silent";
    std::cout << "[ figures  ] a frozen service was noticed " << noticed << " s after it stopped; answered "
              << back << " s after it woke\n";
}

TEST_F(OfflineSystemd, TurnOnStartsTheServiceForThisSessionWhereNoneRuns) {
    auto& app = make({});
    app.start();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::needsService>(); }));
    // Only starts the work; it goes on while pumpUntil runs.
    app.spawn(app.enableService());
    // The outcome is told once the started service has answered, a moment after the link is ready.
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>() && app.banner(); }))
        << app.banner().value_or("");
    EXPECT_EQ(app.banner(), localizer.tr(Loc(sessionOnlyText)));
    EXPECT_EQ(app.startsAtLogin(), false);
    // Without systemd there must be no unit file, which agrees with startsAtLogin() being false.
    EXPECT_FALSE(fs::exists(root.path / "units")) << "nothing registered";
    EXPECT_TRUE(fs::is_regular_file(SystemdServiceManager::logPath(root.path / "standard")));

    const auto hosts = sessionHosts();
    ASSERT_EQ(hosts.size(), 1U);
    std::ifstream stat("/proc/" + std::to_string(hosts[0]) + "/stat");
    // The program's name may itself hold spaces or parentheses, so the fields are counted from the
    // last closing one. From "42 (Host) S 1 42 42" the text after it is "S 1 42 42", which gives
    // parent 1 and session 42.
    std::string fields{std::istreambuf_iterator<char>(stat), {}};
    // After the name in parentheses: state, parent, process group, session.
    std::istringstream rest(fields.substr(fields.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    rest >> state >> parent >> group >> session;
    // Another parent and another session together show that the service does not hang on the app's
    // process and can stay when the app quits.
    EXPECT_NE(parent, ::getpid()) << "not the app's child";
    EXPECT_NE(session, ::getsid(0)) << "in a session of its own";
    EXPECT_LE(systemctlCalls(), 2);
}

TEST_F(OfflineSystemd, TurnOffStopsTheServiceStartedForTheSessionAndTheFirstPageShows) {
    auto& app = make({});
    app.start();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::needsService>(); }));
    app.spawn(app.enableService());
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); })) << app.banner().value_or("");
    const auto hosts = sessionHosts();
    ASSERT_EQ(hosts.size(), 1U);

    // Set after disableService() has finished, so the checks below see the final state and not one
    // halfway through.
    bool off = false;
    app.spawn([](AppModel& app, bool& off) -> asio::awaitable<void> {
        co_await app.disableService();
        off = true;
    }(app, off));
    ASSERT_TRUE(pumpUntil([&] { return off; }));
    // The message reads the banner only when the check fails, and then there is one to read.
    EXPECT_FALSE(app.banner()) << *app.banner();
    EXPECT_EQ(rootPage(app).kind, RootPage::Kind::onboarding);
    EXPECT_TRUE(sessionHosts().empty()) << "the service has ended";
    EXPECT_FALSE(serviceListening(app.service));
    // The polls that follow find no service and stay on the first page.
    const auto until = Clock::now() + std::chrono::seconds(3);
    // Used purely as a wait: it keeps the app polling for three seconds, so a poll that wrongly
    // brought the service back or left the first page would show in the checks that follow.
    pumpUntil([&] { return Clock::now() > until; });
    EXPECT_EQ(rootPage(app).kind, RootPage::Kind::onboarding);
    EXPECT_FALSE(app.api());
}

} // namespace
} // namespace fb::testing_app
