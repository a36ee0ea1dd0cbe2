/*
 * Tests a manager that runs a background service as a systemd user unit, and the command-line
 * handling that registers and unregisters it. The systemd tests build a real manager over a
 * temporary directory and a fake command runner, so files are really written while systemctl and
 * pgrep calls are recorded and answered from a queue. Two tests also start a small shell script as
 * the service program and wait for what it leaves on disk. The command tests replace the manager
 * itself with a scripted one, and check exit code, calls made and error text together.
 */
#include "FernbrightMac/Core/ServiceCommand.hpp"
#include "FernbrightMac/Core/SystemdServiceManager.hpp"

#include "FBCore/HostError.hpp"
#include "FBIPC/IPCService.hpp"
#include "tests/FBCore/ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <variant>

namespace fb {
namespace {

/// Records each run's argument vector and answers from a script (exit 0 and no output by default).
class FakeRunner final : public CommandRunner {
public:
    // One entry per run, with the program name first and its arguments after it. Tests clear it
    // between steps so that a comparison covers just the commands of the step at hand.
    std::vector<std::vector<std::string>> runs;
    // Used up from the front, one per run, so the order must match the order in which the manager
    // issues its commands. Assigning a new list also discards answers an earlier step left over.
    std::deque<ProcessOutput> answers;
    bool unavailable = false;

    // The run is recorded before anything can fail, so a test can still check which command was
    // tried when the program is reported as missing. In that case the queued answer stays in the
    // queue.
    ProcessOutput run(const std::string& program, const std::vector<std::string>& arguments,
                      double) override {
        std::vector<std::string> line{program};
        line.insert(line.end(), arguments.begin(), arguments.end());
        runs.push_back(line);
        if (unavailable) throw HostError(program + " was not found");
        if (answers.empty()) return {};
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
};

// Builds a scripted answer from plain text, turning both streams into bytes as a real process
// result holds them.
ProcessOutput output(std::int32_t status, std::string out, std::string err = "") {
    return {status, Bytes(out.begin(), out.end()), Bytes(err.begin(), err.end())};
}

struct SystemdTest : testing::Test {
    // The process id and the test name together keep tests apart, even when several test processes
    // run at the same time on one machine.
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("fb-systemd-" + std::to_string(::getpid()) + "-" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
    FakeRunner runner;

    // The program file made here is there just to exist: it has no execute permission. Tests that
    // really start it write their own script over it and set the permission themselves.
    void SetUp() override {
        std::filesystem::create_directories(root / "bin");
        std::ofstream(root / "bin" / "FernbrightHost") << "#!/bin/sh\n";
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // Each call gives a fresh manager over the same directory and the same runner, so state
    // carries over between managers through the files and the recorded runs. The units directory
    // is not created by the fixture; registering has to cope with its absence.
    SystemdServiceManager manager(std::string variant = "") {
        auto name = LocalService(variant).name;
        return SystemdServiceManager(name, variant, {root / "units", root / "bin" / "FernbrightHost"},
                                     runner);
    }
    // A missing or unreadable file reads as an empty string, which lets a polling test call this
    // before the file has been created.
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// The whole text is compared, so any change to a unit setting must be made here as well. The
// variant appears in three places: the unit name, the quoted argument and, through the name, the
// file on disk.
TEST_F(SystemdTest, TheUnitFileByteForByte) {
    auto plain = manager();
    EXPECT_EQ(plain.unitName(), "local.fernbright.host.service");
    EXPECT_EQ(plain.unitText(), "[Unit]\n"
                                "Description=Fern Bright Host\n"
                                "\n"
                                "[Service]\n"
                                "ExecStart=\"" +
                                    (root / "bin" / "FernbrightHost").string() +
                                    "\"\n"
                                    "KillMode=mixed\n"
                                    "Delegate=yes\n"
                                    "TimeoutStopSec=30\n"
                                    "Restart=on-failure\n"
                                    "\n"
                                    "[Install]\n"
                                    "WantedBy=default.target\n");
    auto beta = manager("beta");
    EXPECT_EQ(beta.unitName(), "local.fernbright.beta.host.service");
    // The search text starts at the closing quote of the program path and ends with the line
    // break, so it also proves that nothing follows the variant on that line.
    EXPECT_NE(beta.unitText().find("FernbrightHost\" --variant \"beta\"\n"), std::string::npos);
    // Percent and dollar signs are special in a unit's command line and are escaped by doubling,
    // while a quote or backslash gets a backslash before it. So 50% becomes 50%%, "x" becomes
    // \"x\", and \$HOME becomes \\$$HOME; the space needs nothing beyond the outer quotes.
    EXPECT_EQ(quotedForUnit("/home/a b/50% \"x\"\\$HOME"), "\"/home/a b/50%% \\\"x\\\"\\\\$$HOME\"");
}

// The two directions mirror each other. Registering reloads first, so that systemd knows the new
// file before it is enabled; unregistering disables first, while the unit is still known, and
// reloads last.
TEST_F(SystemdTest, RegisterWritesTheUnitAndEnablesItUnregisterUndoesIt) {
    auto m = manager("beta");
    m.registerService();
    EXPECT_EQ(read(m.unitPath()), m.unitText());
    EXPECT_EQ(runner.runs, (std::vector<std::vector<std::string>>{{"systemctl", "--user", "daemon-reload"},
                                                                  {"systemctl", "--user", "enable", "--now",
                                                                   "local.fernbright.beta.host.service"}}));
    runner.runs.clear();
    m.unregisterService();
    EXPECT_FALSE(std::filesystem::exists(m.unitPath()));
    EXPECT_EQ(runner.runs, (std::vector<std::vector<std::string>>{{"systemctl", "--user", "disable", "--now",
                                                                   "local.fernbright.beta.host.service"},
                                                                  {"systemctl", "--user", "daemon-reload"}}));

    // The first answer goes to the reload and the second to the enable, so this registration fails
    // at its second command.
    runner.answers = {output(0, ""), output(1, "", "Failed to connect to bus: No medium found")};
    // The inner catch checks the text of the error and rethrows it, so the outer macro still sees
    // the exception and also fails the test if nothing was thrown.
    EXPECT_THROW(
        {
            try {
                m.registerService();
            } catch (const HostError& e) {
                EXPECT_EQ(e.description, "Failed to connect to bus: No medium found");
                throw;
            }
        },
        HostError);
}

// Rolling back depends on whether the unit file existed before the call. Deleting it regardless
// would lose a working registration because of one failed attempt to repeat it.
TEST_F(SystemdTest, AFailedRegisterRemovesOnlyTheUnitFileItMade) {
    auto m = manager();
    const auto offline = output(1, "", "Failed to connect to bus: No medium found");
    // A single failing answer makes the very first command, the reload, fail. The queue is empty
    // afterwards, so the next registration succeeds on the default answers.
    runner.answers = {offline};
    EXPECT_THROW(m.registerService(), HostError);
    EXPECT_FALSE(std::filesystem::exists(m.unitPath())) << "a failed register leaves no unit file";

    m.registerService();
    // Here the reload succeeds and the enable fails, with the unit file already in place from the
    // registration above.
    runner.answers = {output(0, ""), offline};
    EXPECT_THROW(m.registerService(), HostError);
    EXPECT_EQ(read(m.unitPath()), m.unitText()) << "a unit that was there before stays";
}

// Removal of the file does not depend on systemd answering. The error thrown afterwards carries
// systemd's own words in brackets and tells the user what was still achieved.
TEST_F(SystemdTest, UnregisterRemovesTheUnitFileWhateverSystemdSaysAndTellsWhatItCouldNotDo) {
    auto m = manager();
    m.unregisterService();
    EXPECT_TRUE(runner.runs.empty()) << "no unit file: nothing to undo";

    m.registerService();
    runner.runs.clear();
    // This answers the disable command. Since it fails, no reload follows, which is why one run is
    // expected further down instead of two.
    runner.answers = {output(1, "", "Failed to connect to bus: No medium found")};
    try {
        m.unregisterService();
        ADD_FAILURE() << "systemd could not be reached";
    } catch (const HostError& e) {
        EXPECT_EQ(e.description,
                  "systemd could not stop the background service (Failed to connect to bus: No "
                  "medium found); its unit file was removed, so it will not start at the next "
                  "login.");
    }
    EXPECT_FALSE(std::filesystem::exists(m.unitPath()));
    EXPECT_EQ(runner.runs.size(), 1U) << "a manager that cannot be reached is not asked to reload";
}

// The printed state decides, not the exit status: "degraded" comes with exit status 1 and still
// counts as available, while "offline" with the same status does not. No state at all, or no
// systemctl to run, also means unavailable.
TEST_F(SystemdTest, AvailableWhenTheUserManagerNamesItsState) {
    struct Case {
        ProcessOutput answer;
        bool unavailable;
        bool available;
    };
    const Case cases[] = {
        {output(0, "running\n"), false, true},
        {output(1, "degraded\n"), false, true},
        {output(1, "offline\n"), false, false},
        {output(1, "", "Failed to connect to bus: No medium found"), false, false},
        {output(0, ""), true, false},
    };
    for (const auto& c : cases) {
        runner.runs.clear();
        // The list is replaced for each case, so an answer that was not taken, as when the runner
        // throws, cannot reach a later one.
        runner.answers = {c.answer};
        runner.unavailable = c.unavailable;
        EXPECT_EQ(manager().available(), c.available) << c.answer.text();
        EXPECT_EQ(runner.runs.back(), (std::vector<std::string>{"systemctl", "--user", "is-system-running"}));
    }
}

// This test starts a real process: the fake runner is not involved, and the script reports on
// itself through the log in the data directory.
TEST_F(SystemdTest, StartForSessionRunsTheProgramInASessionOfItsOwnWithItsOutputInTheDataDirectory) {
    {
        // The script writes to both output streams, so finding its arguments and its last word in
        // one log shows that both end up there.
        std::ofstream(root / "bin" / "FernbrightHost") << "#!/bin/sh\n"
                                                          "echo \"arguments: $*\"\n"
                                                          "echo \"session: $(ps -o sid= -p $$)\"\n"
                                                          "echo \"parent: $(ps -o ppid= -p $$)\"\n"
                                                          "echo done >&2\n";
    }
    // The fixture's file was created without execute permission, and rewriting its content does
    // not add it.
    std::filesystem::permissions(root / "bin" / "FernbrightHost", std::filesystem::perms::owner_all);
    const auto data = root / "data" / "Host";
    manager("beta").startForSession(data);
    const auto log = SystemdServiceManager::logPath(data);
    // The started program runs on its own, so the log has to be polled. "done" is the last thing
    // the script writes; once it is there, the lines checked below are there too.
    ASSERT_TRUE(test::eventually([&] { return read(log).find("done\n") != std::string::npos; })) << read(log);
    const auto text = read(log);
    EXPECT_NE(text.find("arguments: --variant beta --data " + data.string() + "\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("session: " + std::to_string(::getsid(0)) + "\n"), std::string::npos)
        << "not in the app's session: " << text;
    EXPECT_EQ(text.find("parent: " + std::to_string(::getpid()) + "\n"), std::string::npos)
        << "not a child of the app: " << text;
    // Masking with all permission bits compares the full mode: the directory must be open to its
    // owner and to nobody else.
    EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(runner.runs.empty()) << "systemd has no part in it";

    // A FIFO planted where the log goes is refused, never waited on.
    std::filesystem::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    EXPECT_THROW(manager().startForSession(data), HostError);
    // With the FIFO gone, the last check can fail for the missing program alone and not for the
    // log.
    std::filesystem::remove(log);
    std::filesystem::remove(root / "bin" / "FernbrightHost");
    EXPECT_THROW(manager().startForSession(data), HostError) << "no program beside the app";
}

// The log is kept across runs, so the tail has to begin where the current start began. Otherwise
// an old message could be shown as the reason for a new failure.
TEST_F(SystemdTest, ASessionServicesLastWordsAreThoseItWroteSinceItWasStarted) {
    const auto data = root / "data" / "Host";
    const auto log = SystemdServiceManager::logPath(data);
    std::filesystem::create_directories(data);
    std::ofstream(log) << "[host] an earlier run's last line\n";
    struct Case {
        const char* script;
        std::string tail;
    };
    // In the first case the script prints its message and then an empty line, and the tail is the
    // message without the trailing line breaks. In the second it prints nothing; the log still
    // holds the first case's message, yet the tail must be empty.
    const Case cases[] = {
        {"echo '[host] Another Fern Bright Host is already using this data directory.' >&2; echo >&2\n",
         "[host] Another Fern Bright Host is already using this data directory."},
        {"true\n", ""},
    };
    for (const auto& c : cases) {
        // The marker file is created by the script's last command, after any output, so its
        // appearance means that the log is complete for this run.
        std::ofstream(root / "bin" / "FernbrightHost")
            << "#!/bin/sh\n"
            << c.script << "echo ended > \"" << (root / "ended").string() << "\"\n";
        std::filesystem::permissions(root / "bin" / "FernbrightHost", std::filesystem::perms::owner_all);
        // Without this, the marker of the previous case would end the wait at once, before the new
        // script had written anything.
        std::filesystem::remove(root / "ended");
        auto m = manager();
        m.startForSession(data);
        ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(root / "ended"); }));
        EXPECT_EQ(m.sessionLogTail(data), c.tail) << c.script;
    }
    std::filesystem::remove(log);
    EXPECT_EQ(manager().sessionLogTail(data), "") << "no log";
}

// The checks build on each other: with no unit file the service is not registered and systemctl is
// not asked; with one, the printed word decides; without the service program the result is not
// found.
TEST_F(SystemdTest, StatusFromTheFileTheManagerAndTheProgram) {
    auto m = manager();
    EXPECT_EQ(m.status(), ServiceStatus::notRegistered);
    EXPECT_TRUE(runner.runs.empty()) << "no unit file: nothing to ask";
    m.registerService();
    runner.runs.clear();
    struct Case {
        ProcessOutput answer;
        bool unavailable;
        ServiceStatus status;
    };
    // "disabled" with exit status 1 is a real answer and means not registered. The same exit
    // status with no word on the output means systemd could not tell, which is reported as not
    // found.
    const Case cases[] = {
        {output(0, "enabled\n"), false, ServiceStatus::enabled},
        {output(1, "disabled\n"), false, ServiceStatus::notRegistered},
        {output(1, "", "Failed to connect to bus"), false, ServiceStatus::notFound},
        {output(0, ""), true, ServiceStatus::notFound},
    };
    for (const auto& c : cases) {
        runner.answers = {c.answer};
        runner.unavailable = c.unavailable;
        EXPECT_EQ(m.status(), c.status);
    }
    EXPECT_EQ(runner.runs.back(), (std::vector<std::string>{"systemctl", "--user", "is-enabled",
                                                            "local.fernbright.host.service"}));
    std::filesystem::remove(root / "bin" / "FernbrightHost");
    // The last case left the runner throwing, which by itself gives not found. Switching it back
    // makes the missing program the thing under test.
    runner.unavailable = false;
    EXPECT_EQ(m.status(), ServiceStatus::notFound) << "no service program beside the app";
}

// Idle is worked out in up to two steps: ask systemd for the main process, then ask pgrep for that
// process's children. When in doubt the service counts as busy, so a failed lookup does not pass
// for idleness.
TEST_F(SystemdTest, IdleWhenTheServiceHasNoChildren) {
    struct Case {
        const char* name;
        std::vector<ProcessOutput> answers;
        bool idle;
        // The number of commands expected: 1 when there is no main process to look into, as with
        // the answer "0", and 2 when a process id such as 123 came back.
        std::size_t runs;
    };
    // pgrep exits with 1 when nothing matches, which means no children. Exit status 3 is an error
    // of pgrep itself, so that case expects not idle although no child was listed.
    const Case cases[] = {
        {"no process", {output(0, "0\n")}, true, 1},
        {"no such unit", {output(1, "")}, true, 1},
        {"no children", {output(0, "123\n"), output(1, "")}, true, 2},
        {"a child", {output(0, "123\n"), output(0, "456\n")}, false, 2},
        {"children unreadable", {output(0, "123\n"), output(3, "")}, false, 2},
    };
    for (const auto& c : cases) {
        runner.runs.clear();
        runner.answers = {c.answers.begin(), c.answers.end()};
        EXPECT_EQ(manager().isIdle(), c.idle) << c.name;
        // An assertion that stops the test, because the lines below index into the recorded runs.
        ASSERT_EQ(runner.runs.size(), c.runs) << c.name;
        EXPECT_EQ(runner.runs[0], (std::vector<std::string>{"systemctl", "--user", "show", "-p", "MainPID",
                                                            "--value", "local.fernbright.host.service"}));
        if (c.runs == 2) {
            EXPECT_EQ(runner.runs[1], (std::vector<std::string>{"pgrep", "-P", "123"})) << c.name;
        }
    }
    runner.runs.clear();
    manager().restart();
    EXPECT_EQ(runner.runs, (std::vector<std::vector<std::string>>{
                               {"systemctl", "--user", "restart", "local.fernbright.host.service"}}));
}

/// A service manager whose status the test sets; records what it was asked to do.
struct ScriptedManager final : ServiceManager {
    // The answers to successive status queries; the last one repeats for as long as it is asked.
    // Must hold at least one entry, since the first is read without a check.
    std::vector<ServiceStatus> statuses;
    // Points to a list owned by the test, because the manager is handed over to the command and
    // the calls are read after the command has returned. Must be set before the manager is used.
    std::vector<std::string>* calls;
    std::optional<std::string> failure;
    std::optional<std::string> unregisterFailure;
    std::optional<std::string> stopFailure;
    ServiceStatus status() override {
        // With {notRegistered, enabled}, the first query sees the state before registering, and
        // the second and later ones see the state after it.
        auto next = statuses.front();
        if (statuses.size() > 1) statuses.erase(statuses.begin());
        return next;
    }
    void registerService() override {
        // Recorded before the possible throw, so a failed attempt still shows up among the calls.
        calls->push_back("register");
        if (failure) throw HostError(*failure);
    }
    void unregisterService() override {
        calls->push_back("unregister");
        if (unregisterFailure) throw HostError(*unregisterFailure);
    }
    void restart() override {}
    bool isIdle() override { return true; }
    bool available() override { return true; }
    void startForSession(const std::filesystem::path&) override {}
    std::string sessionLogTail(const std::filesystem::path&) override { return {}; }
    void stopProcess(pid_t pid) override {
        calls->push_back("stop " + std::to_string(pid));
        if (stopFailure) throw HostError(*stopFailure);
    }
};

// Stands for a machine on which no process serves the socket, so that unregistering has nothing to
// stop.
std::optional<pid_t> nothingServes(const std::string&) {
    return std::nullopt;
}

// Registering looks at the status first, acts if needed and looks again to judge the result.
// Unregistering calls the manager whatever the status is.
TEST(ServiceCommand, RegistersAndUnregistersWithoutAWindow) {
    using S = ServiceStatus;
    struct Case {
        std::vector<std::string> arguments;
        std::vector<S> statuses;
        std::optional<std::string> failure;
        // Empty when the arguments are not a service command, so that the program should carry on
        // as usual; otherwise the exit code to end with.
        std::optional<int> exit;
        std::string variant;
        std::vector<std::string> calls;
        std::string errors;
        std::optional<std::string> unregisterFailure = std::nullopt;
    };
    // The command counts only as the first argument, so "--variant beta --register" is not one. A
    // variant is taken only when it directly follows the command: a missing value, or "--data /d"
    // in between, gives the empty variant. An already enabled service succeeds without a register
    // call, and one that still needs approval after registering fails with exit code 1.
    const Case cases[] = {
        {{"--variant", "beta", "--register"}, {S::enabled}, {}, std::nullopt, "", {}, ""},
        {{}, {S::enabled}, {}, std::nullopt, "", {}, ""},
        {{"--register"}, {S::enabled}, {}, 0, "", {}, ""},
        {{"--register", "--variant", "beta"},
         {S::notRegistered, S::enabled},
         {},
         0,
         "beta",
         {"register"},
         ""},
        {{"--register", "--variant"}, {S::notRegistered, S::enabled}, {}, 0, "", {"register"}, ""},
        {{"--register", "--data", "/d", "--variant", "beta"},
         {S::notRegistered, S::enabled},
         {},
         0,
         "",
         {"register"},
         ""},
        {{"--register"},
         {S::notRegistered, S::requiresApproval},
         {},
         1,
         "",
         {"register"},
         "The systemd user unit of the background service could not be enabled; systemctl --user status "
         "tells "
         "why.\n"},
        {{"--register"},
         {S::notRegistered},
         "Failed to connect to bus",
         1,
         "",
         {"register"},
         "The background service was not registered: Failed to connect to bus\n"},
        // The manager finds what there is to remove, whatever the status says.
        {{"--unregister"}, {S::notRegistered}, {}, 0, "", {"unregister"}, ""},
        {{"--unregister"}, {S::notFound}, {}, 0, "", {"unregister"}, ""},
        {{"--unregister", "--variant", "beta"}, {S::enabled}, {}, 0, "beta", {"unregister"}, ""},
        {{"--unregister"},
         {S::notFound},
         {},
         1,
         "",
         {"unregister"},
         "The background service was not fully unregistered: Failed to connect to bus\n",
         "Failed to connect to bus"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        // A value that no case expects, so a command that did not ask for a manager differs from
        // one that asked with the empty variant.
        std::string variant = "unasked";
        std::ostringstream errors;
        auto exit = runServiceCommand(
            c.arguments,
            [&](const std::string& v) {
                variant = v;
                auto m = std::make_unique<ScriptedManager>();
                m->statuses = c.statuses;
                m->calls = &calls;
                m->failure = c.failure;
                m->unregisterFailure = c.unregisterFailure;
                return m;
            },
            nothingServes, errors);
        std::string line;
        for (const auto& a : c.arguments)
            line += a + " ";
        EXPECT_EQ(exit, c.exit) << line;
        // The variant matters only when a command was carried out; for other arguments there is no
        // expectation about it.
        if (c.exit) {
            EXPECT_EQ(variant, c.variant) << line;
        }
        EXPECT_EQ(calls, c.calls) << line;
        EXPECT_EQ(errors.str(), c.errors) << line;
    }
}

// After the unit is gone, a process may still serve the socket because it was started for the
// session and not by systemd. Unregistering must find and stop it, or fail with the reason.
TEST(ServiceCommand, UnregisterStopsAServiceStartedOutsideSystemdOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        /// The process serving the socket after the unit went; a text: what finding it throws.
        std::variant<std::monostate, pid_t, std::string> serving;
        std::optional<std::string> stopFailure;
        int exit;
        std::vector<std::string> calls;
        std::string errors;
    };
    // The order of calls is part of the expectation: the unit goes first, then the process is
    // stopped. If the process cannot be determined, no stop is attempted, but the unregistering
    // has already happened and the exit code is 1.
    const Case cases[] = {
        {"nothing serves", {"--unregister"}, {}, {}, 0, {"unregister"}, ""},
        {"started for the session", {"--unregister"}, pid_t(4242), {}, 0, {"unregister", "stop 4242"}, ""},
        {"a variant's", {"--unregister", "--variant", "beta"}, pid_t(7), {}, 0, {"unregister", "stop 7"}, ""},
        {"it does not stop",
         {"--unregister"},
         pid_t(4242),
         "The background service (process 4242) did not stop within 30 seconds.",
         1,
         {"unregister", "stop 4242"},
         "The background service is still running: The background service (process 4242) did not stop within "
         "30 seconds.\n"},
        {"its process cannot be told",
         {"--unregister"},
         std::string("Fern Bright could not tell which process serves the background service."),
         {},
         1,
         {"unregister"},
         "The background service is still running: Fern Bright could not tell which process serves the "
         "background service.\n"},
        {"registering never stops anything", {"--register"}, pid_t(4242), {}, 0, {}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> calls;
        std::vector<std::string> asked;
        std::ostringstream errors;
        auto exit = runServiceCommand(
            c.arguments,
            [&](const std::string&) {
                auto m = std::make_unique<ScriptedManager>();
                // Enabled from the start, so the registering case has nothing to do and its list
                // of calls stays empty.
                m->statuses = {ServiceStatus::enabled};
                m->calls = &calls;
                m->stopFailure = c.stopFailure;
                return m;
            },
            [&](const std::string& variant) -> std::optional<pid_t> {
                // Plays the lookup of the serving process: a text is thrown as an error, a process
                // id is returned, and the empty alternative means that nothing serves.
                asked.push_back(variant);
                if (auto* why = std::get_if<std::string>(&c.serving)) throw HostError(*why);
                if (auto* pid = std::get_if<pid_t>(&c.serving)) return *pid;
                return std::nullopt;
            },
            errors);
        EXPECT_EQ(exit, c.exit) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(errors.str(), c.errors) << c.name;
        // The lookup must happen exactly once and for the variant being unregistered. Three
        // arguments mean "--unregister --variant beta", so the expected name is the third one;
        // otherwise it is empty.
        if (c.arguments[0] == "--unregister") {
            EXPECT_EQ(asked, std::vector<std::string>{c.arguments.size() == 3 ? c.arguments[2] : ""})
                << c.name;
        }
    }
}

} // namespace
} // namespace fb
