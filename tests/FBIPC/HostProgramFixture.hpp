#pragma once
// The real FernbrightHost on a temporary data directory and runtime folder, reached through the real
// client.

#include "FBIPC/IPCClient.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Spawn.hpp"
#include "FBCore/Subprocess.hpp"
#include "FBCore/TaskStates.hpp"
#include "tests/TestRepository.hpp"

#include "IPCTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fb::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A program built beside the tests: in FB_TEST_BIN, else in the folder of this test program, wherever
/// it is run from.
inline std::string program(const std::string& name) {
    const char* bin = std::getenv("FB_TEST_BIN");
    std::filesystem::path folder = bin ? bin : std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (folder / name).string();
}

inline std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class HostProgramFixture : public ::testing::Test {
protected:
    /// How soon a service that waits on no one answers a sync. A service held up by a peer answers none:
    /// the probe gives up after five seconds.
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' unoptimised build answers several times slower.
    static constexpr auto quickSync = 1000ms;
#else
    static constexpr auto quickSync = 200ms;
#endif
    /// How long the service may take to stop: TimeoutStopSec of its systemd unit.
    static constexpr std::chrono::seconds stopTime{30};

    void SetUp() override {
        // The host and its children see only folders of this test.
        isolateHome(root.path);
    }
    void TearDown() override {
        io.stop();
    }

    void launch(const std::vector<std::string>& options = {}) {
        SpawnRequest request;
        request.executable = program("FernbrightHost");
        request.arguments = {"--variant", "it", "--data", data.string()};
        request.arguments.insert(request.arguments.end(), options.begin(), options.end());
        if (through) {
            request.arguments.insert(request.arguments.begin(), request.executable);
            request.executable = *through;
        }
        request.errors = SpawnRequest::Errors::withOutput;
        host = std::make_unique<ChildProcess>(std::move(request));
        hostLog = std::make_shared<HostLog>();
        std::thread([output = std::move(host->output), log = hostLog] {
            std::array<char, 4096> buffer;
            for (;;) {
                ssize_t count = ::read(output.get(), buffer.data(), buffer.size());
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) return;
                std::lock_guard guard(log->mutex);
                log->text.append(buffer.data(), static_cast<std::size_t>(count));
                if (log->text.size() > HostLog::kept) log->text.erase(0, log->text.size() - HostLog::kept);
            }
        }).detach();
    }

    /// The last of what the host wrote to its standard output and error.
    std::string hostOutput() const {
        if (!hostLog) return {};
        std::lock_guard guard(hostLog->mutex);
        return hostLog->text;
    }

    /// A sync over a connection of its own is answered within `limit`. Of up to four tries one in time is
    /// enough, so that one slow moment of a loaded machine does not fail it; a service that waits on
    /// someone answers none in time.
    void expectAnswersSyncWithin(std::chrono::milliseconds limit) {
        XPCHost probe(io.io.get_executor(), LocalService("it"), {5s, LocalService::team()});
        auto fastest = std::chrono::steady_clock::duration::max();
        for (int tries = 0; tries < 4 && fastest > limit; ++tries) {
            auto start = std::chrono::steady_clock::now();
            try {
                io.run(probe.send(Request{Request::sync{SyncCursor{}}}));
            } catch (const HostError& error) {
                ADD_FAILURE() << "no answer to a sync: " << error.description;
                return;
            }
            fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
        }
        EXPECT_LE(fastest, limit) << "the fastest sync took "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(fastest).count()
                                  << " ms";
    }

    /// The host's resident memory.
    std::size_t residentBytes() const {
        std::ifstream statm("/proc/" + std::to_string(host->pid()) + "/statm");
        std::size_t size = 0, resident = 0;
        statm >> size >> resident;
        return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    }

    /// SIGTERM ends the host in order within the stop time its service unit gives it.
    void expectStopsOnSigterm() {
        ::kill(host->pid(), SIGTERM);
        EXPECT_TRUE(eventually([&] { return !host->isRunning(); }, stopTime)) << "still running";
        if (host->isRunning()) ::kill(host->pid(), SIGKILL);
        int status = host->wait();
        host.reset();
        EXPECT_EQ(status, 0) << "the service wrote:\n" << hostOutput();
    }

    /// Sends SIGTERM and waits for the host to end; its exit status.
    int terminate() {
        ::kill(host->pid(), SIGTERM);
        EXPECT_TRUE(eventually([&] { return !host->isRunning(); }, 120s));
        int status = host->wait();
        host.reset();
        if (status != 0)
            ADD_FAILURE() << "the service ended with " << status << "; it wrote:\n" << hostOutput();
        return status;
    }

    /// A start of the host that must fail, run to its end.
    ProcessOutput refusedStart(const std::vector<std::string>& arguments) {
        return Subprocess::run(program("FernbrightHost"), arguments, std::nullopt, std::nullopt, std::nullopt,
                               120);
    }

    Response send(Request request) {
        return io.run(client->send(std::move(request)));
    }
    SyncReply sync(SyncCursor cursor = {}) {
        return std::get<Response::sync>(send(Request{Request::sync{cursor}}).value)._0;
    }
    Receipt command(Command command) {
        return std::get<Response::receipt>(send(Request{Request::command{command}}).value)._0;
    }

    /// The first sync the host answers: its socket is there before its engine is up.
    SyncReply firstSync() {
        std::optional<SyncReply> reply;
        EXPECT_TRUE(eventually(
            [&] {
                try {
                    reply = sync();
                } catch (const HostError&) {
                }
                return reply.has_value();
            },
            120s, 50ms));
        return reply.value_or(SyncReply{});
    }

    /// Kills the host (SIGKILL), runs `meanwhile`, and starts it again.
    void killAndRestart(const std::function<void()>& meanwhile = [] {}) {
        ::kill(host->pid(), SIGKILL);
        host->wait();
        host.reset();
        meanwhile();
        launch();
        firstSync();
    }

    TaskRecord taskOf(const UUID& id) {
        for (const TaskRecord& task : sync().tasks)
            if (task.id == id) return task;
        return {};
    }
    /// Polls until the task has settled: no longer queued or under way. Its record then.
    TaskRecord settled(const UUID& id) {
        TaskRecord found;
        EXPECT_TRUE(eventually(
            [&] {
                found = taskOf(id);
                return found.state != TaskState::queued && !occupiesSlot(found.state);
            },
            180s, 100ms));
        return found;
    }
    std::vector<TimelineItem> timeline(const UUID& id) {
        return std::get<Response::timeline>(send(Request{Request::timeline{id, INT64_MAX, 500}}).value)._0;
    }

    /// Polls until the task reaches the state; its record then.
    TaskRecord waitFor(const UUID& id, TaskState state) {
        TaskRecord found;
        bool reached = eventually(
            [&] {
                for (const TaskRecord& task : sync().tasks)
                    if (task.id == id) found = task;
                return found.state == state;
            },
            180s, 100ms);
        EXPECT_TRUE(reached) << "still " << rawValue(found.state) << ": " << found.note;
        return found;
    }

    /// A demo agent's task, from `base` ("": the repository's HEAD) or from the results it depends on.
    UUID createTask(const UUID& project, const std::string& prompt, const std::string& base = "",
                    const std::vector<UUID>& dependsOn = {}) {
        NewTask task;
        task.projectID = project;
        task.prompt = prompt;
        task.agent = AgentKind::mock;
        task.access = AccessMode::supervised;
        task.baseRef = base;
        task.dependsOn = dependsOn;
        Receipt receipt = io.run(client->submit(CommandOp{CommandOp::createTask{task}}));
        EXPECT_TRUE(receipt.ok) << receipt.message;
        return receipt.entity.value_or(UUID{});
    }

    fs::path makeRepo() {
        return support::makeRepository(root.path);
    }

    /// Adds the repository as a project; its id.
    UUID addProject(const fs::path& repo) {
        Receipt made = command(Command{UUID::random(), CommandOp{CommandOp::addProject{repo.string()}}});
        EXPECT_TRUE(made.ok) << made.message;
        return made.entity.value_or(UUID{});
    }
    /// Expects the task to settle in review; its record then.
    TaskRecord reviewed(const UUID& id) {
        TaskRecord done = settled(id);
        EXPECT_EQ(rawValue(done.state), rawValue(TaskState::reviewReady)) << done.title << ": " << done.note;
        return done;
    }
    /// Asks for a Combine of the project's tasks; the Combine's id, none (and a failure) when it is refused.
    std::optional<UUID> combine(const UUID& project, const std::vector<UUID>& ids) {
        Receipt made = command(Command{UUID::random(), CommandOp{CommandOp::integrate{project, ids, ""}}});
        EXPECT_TRUE(made.ok) << made.message;
        return made.ok ? made.entity : std::nullopt;
    }
    /// Combines the project's tasks and expects the Combine to settle in review; its record then (an empty
    /// one when the Combine was refused).
    TaskRecord combined(const UUID& project, const std::vector<UUID>& ids) {
        std::optional<UUID> id = combine(project, ids);
        return id ? reviewed(*id) : TaskRecord{};
    }
    /// The task's review as the diff request answers it; none (and a failure) when it answers an error.
    std::optional<DiffReply> review(const UUID& id) {
        Response response = send(Request{Request::diff{id}});
        if (auto* error = std::get_if<Response::error>(&response.value)) {
            ADD_FAILURE() << "no review: " << error->_0;
            return std::nullopt;
        }
        return std::get<Response::diff>(response.value)._0;
    }

    /// Whether bubblewrap can make a sandbox here, which the confined agents need.
    static bool canConfine() {
        return Subprocess::run("/usr/bin/bwrap", {"--unshare-all", "--ro-bind", "/", "/", "/bin/true"},
                               std::nullopt, Environment{{"PATH", "/usr/bin:/bin"}}, std::nullopt, 30)
            .ok();
    }
    /// A stand-in for a confined agent's program, `name` in `folder`: a script that answers "--version" with
    /// `version` and otherwise runs the fake agent on `steps`. The fake agent goes beside the script: the
    /// cage shows a program's own folder only, when it lies where the cage hides (a build below /tmp).
    static fs::path confinedStandIn(const fs::path& folder, const std::string& name,
                                    const std::string& version, const nlohmann::json& steps) {
        fs::create_directories(folder);
        std::ofstream(folder / "scenario.json") << nlohmann::json{{"steps", steps}}.dump();
        std::error_code linked;
        fs::create_hard_link(fs::canonical(program("fake-agent")), folder / "fake-agent", linked);
        if (linked) fs::copy_file(fs::canonical(program("fake-agent")), folder / "fake-agent");
        std::ofstream(folder / name) << "#!/bin/sh\n"
                                        "if [ \"$1\" = --version ]; then echo '"
                                     << version
                                     << "'; exit 0; fi\n"
                                        "FAKE_AGENT_SCENARIO=\"$(dirname \"$0\")/scenario.json\" exec "
                                        "\"$(dirname \"$0\")/fake-agent\" \"$@\"\n";
        fs::permissions(folder / name, fs::perms(0755));
        return folder / name;
    }
    /// The steps of a harness stand-in that speaks the Agent Client Protocol up to its session "S" with the
    /// one model "test-model"; a prompt comes next.
    static nlohmann::json acpOpening() {
        return nlohmann::json::array({
            {{"expect", {{"method", "initialize"}}}, {"capture", {{"i", "/id"}}}},
            {{"send", {{"jsonrpc", "2.0"}, {"id", "${i}"}, {"result", {{"protocolVersion", 1}}}}}},
            {{"expect", {{"method", "session/new"}}}, {"capture", {{"n", "/id"}}}},
            {{"send",
              {{"jsonrpc", "2.0"},
               {"id", "${n}"},
               {"result",
                {{"sessionId", "S"},
                 {"configOptions",
                  {{{"id", "model"},
                    {"category", "model"},
                    {"currentValue", "test-model"},
                    {"options", {{{"value", "test-model"}, {"name", "test-model"}}}}}}}}}}}},
        });
    }
    /// Makes the service run `kind` from `path`.
    void usePath(AgentKind kind, const fs::path& path) {
        HostSettings settings = sync().settings;
        settings.agents[std::string(rawValue(kind))].path = path.string();
        Receipt saved = command(Command{UUID::random(), CommandOp{CommandOp::updateSettings{settings}}});
        ASSERT_TRUE(saved.ok) << saved.message;
    }
    /// Waits until the service finds `kind` usable.
    void awaitUsable(AgentKind kind) {
        ASSERT_TRUE(eventually(
            [&] {
                for (const AgentStatus& status : sync().host.agents)
                    if (status.kind == kind) return !status.problem && status.path;
                return false;
            },
            60s, 100ms));
    }

    /// A program the host is started through (which execs it), when set.
    std::optional<std::string> through;
    TempFolder root;
    RuntimeFolder runtime{root.path};
    IOThread io;
    fs::path data = root.path / "data";
    fs::path socket = runtime.path / "fernbright" / "local.fernbright.it.host.sock";
    std::unique_ptr<XPCHost> client = std::make_unique<XPCHost>(io.io.get_executor(), LocalService("it"));
    std::unique_ptr<ChildProcess> host;

private:
    struct HostLog {
        static constexpr std::size_t kept = 64 * 1024;
        std::mutex mutex;
        std::string text;
    };
    /// Shared with the thread that reads it, which ends when the host and its children have closed it.
    std::shared_ptr<HostLog> hostLog;
};

} // namespace fb::test
