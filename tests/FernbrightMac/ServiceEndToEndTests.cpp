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

const char* lostText = "The background service is not answering. What is shown is as it was last known.";
const char* sessionOnlyText =
    "systemd is not available in this session, so the background service was started "
    "for this session only. It will not start again at login.";

class OfflineSystemd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        fs::create_directories(root.path / "bin");
        root.script("bin/systemctl", "echo \"$*\" >> '" + calls.string() +
                                         "'\n"
                                         "echo 'Failed to connect to bus: No medium found' >&2\n"
                                         "exit 1");
        path.emplace("PATH", (root.path / "bin").string() + ":" + std::getenv("PATH"));
        serviceManager = &systemd;
    }
    void TearDown() override {
        EndToEnd::TearDown();
        // A service started for the session is nobody's child: it is ended by its process id.
        for (pid_t pid : sessionHosts()) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(test::eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); },
                                         std::chrono::seconds(120)));
        }
    }

    /// The service programs on the standard data directory, as their command lines say.
    std::vector<pid_t> sessionHosts() const {
        std::vector<pid_t> found;
        const std::string marker = std::string("--data") + '\0' + (root.path / "standard").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline");
            std::string line{std::istreambuf_iterator<char>(in), {}};
            if (line.find("FernbrightHost") != std::string::npos && line.find(marker) != std::string::npos)
                found.push_back(std::stoi(name));
        }
        return found;
    }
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
    SystemdServiceManager systemd{
        LocalService("e2e").name, "e2e",
        SystemdServiceManager::Place{root.path / "units", program("FernbrightHost")}, runner};
};

TEST_F(OfflineSystemd, TheAppUsesAServiceStartedByHandSaysWhenItIsCutOffAndReconnects) {
    launchHost();
    auto& app = make({});
    const auto begun = Clock::now();
    app.start();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); })) << app.banner().value_or("");
    EXPECT_FALSE(app.engine()) << "the service holds the data directory";
    EXPECT_EQ(app.startsAtLogin(), false);

    EXPECT_EQ(terminate(host), 0);
    const auto killed = Clock::now();
    ASSERT_TRUE(pumpUntil([&] { return app.cutOff(); }, std::chrono::seconds(10)));
    const auto cutOffAfter = std::chrono::duration<double>(Clock::now() - killed).count();
    EXPECT_LT(cutOffAfter, 6) << "the cut-off shows within a few seconds";
    EXPECT_EQ(app.banner(), localizer.tr(Loc(lostText)));

    launchHost();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); }));
    EXPECT_FALSE(app.cutOff());
    EXPECT_FALSE(app.banner()) << "the notice goes once connected again";

    const auto seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    EXPECT_LE(systemctlCalls(), 1 + static_cast<int>(seconds / 4)) << "over " << seconds << " seconds";
    std::cout << "[ figures  ] cut off shown " << cutOffAfter << " s after the service ended; "
              << systemctlCalls() << " systemctl calls in " << seconds << " s\n";
}

TEST_F(OfflineSystemd, TurnOnStartsTheServiceForThisSessionWhereNoneRuns) {
    auto& app = make({});
    app.start();
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::needsService>(); }));
    app.spawn(app.enableService());
    ASSERT_TRUE(pumpUntil([&] { return app.link->is<Link::ready>(); })) << app.banner().value_or("");
    EXPECT_EQ(app.banner(), localizer.tr(Loc(sessionOnlyText)));
    EXPECT_EQ(app.startsAtLogin(), false);
    EXPECT_FALSE(fs::exists(root.path / "units")) << "nothing registered";
    EXPECT_TRUE(fs::is_regular_file(SystemdServiceManager::logPath(root.path / "standard")));

    const auto hosts = sessionHosts();
    ASSERT_EQ(hosts.size(), 1U);
    std::ifstream stat("/proc/" + std::to_string(hosts[0]) + "/stat");
    std::string fields{std::istreambuf_iterator<char>(stat), {}};
    // After the name in parentheses: state, parent, process group, session.
    std::istringstream rest(fields.substr(fields.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, group = 0, session = 0;
    rest >> state >> parent >> group >> session;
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

    bool off = false;
    app.spawn([](AppModel& app, bool& off) -> asio::awaitable<void> {
        co_await app.disableService();
        off = true;
    }(app, off));
    ASSERT_TRUE(pumpUntil([&] { return off; }));
    EXPECT_FALSE(app.banner()) << *app.banner();
    EXPECT_EQ(rootPage(app).kind, RootPage::Kind::onboarding);
    EXPECT_TRUE(sessionHosts().empty()) << "the service has ended";
    EXPECT_FALSE(serviceListening(app.service));
    // The polls that follow find no service and stay on the first page.
    const auto until = Clock::now() + std::chrono::seconds(3);
    pumpUntil([&] { return Clock::now() > until; });
    EXPECT_EQ(rootPage(app).kind, RootPage::Kind::onboarding);
    EXPECT_FALSE(app.api());
}

} // namespace
} // namespace fb::testing_app
