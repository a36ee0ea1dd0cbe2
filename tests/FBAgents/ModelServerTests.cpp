#include "FBAgents/ModelServer.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "tests/Eventually.hpp"
#include "tests/TempFolder.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace fb {
namespace {

namespace fs = std::filesystem;

TEST(ModelServerParts, CommandLineFoldersAndProgram) {
    // Without a cache folder neither prompt cache option is passed; with one, both are.
    EXPECT_EQ(ModelServer::arguments("/m/A", 4321, std::nullopt),
              (std::vector<std::string>{"--model", "/m/A", "--host", "127.0.0.1", "--port", "4321", "--alias",
                                        "local-gguf"}));
    EXPECT_EQ(ModelServer::arguments("/m/A", 1, "/data/model-cache"),
              (std::vector<std::string>{"--model", "/m/A", "--host", "127.0.0.1", "--port", "1", "--alias",
                                        "local-gguf", "--prompt-cache-dir", "/data/model-cache",
                                        "--prompt-cache-gb", "4"}));
    // Dots, the x/.. pair and the trailing slash go, although nothing here creates /m: equal
    // folders must get one spelling, or the same model would look like two.
    EXPECT_EQ(ModelServer::folder("/m/./x/../A/"), "/m/A");
    EXPECT_EQ(ModelServer::folder("~/models/A"), std::string(std::getenv("HOME")) + "/models/A");

    test::TempFolder temp;
    // The folder is still empty, so the lookup has to report nothing rather than throw.
    EXPECT_EQ(ModelServer::executable(temp / "app/a/b/gcode"), std::nullopt);
    auto program = temp.write("app/mlx-runtime/bin/gcode-mlx-server", "#!/bin/sh\n");
    // A newly written file has no execute permission, so it is granted before the program is
    // expected to be found.
    fs::permissions(program, fs::perms::owner_all);
    temp.write("app/a/b/gcode", "");
    fs::create_directories(temp / "bin");
    fs::create_symlink(temp / "app/a/b/gcode", temp / "bin/gcode");
    // The link must be resolved first: from app/a/b/gcode three steps up lead to app, which holds
    // mlx-runtime, while nothing of the kind lies around temp/bin.
    EXPECT_EQ(ModelServer::executable(temp / "bin/gcode"), program);
}

/// How the watchdog finds the service and the server it watches: each under its own id, or the id naming a
/// later process (the one watched ended and another took its id).
struct Watched {
    const char* name;
    // When true, the watchdog is given a start time one tick too high, so the running process no
    // longer matches it, just as if the id had been reused.
    bool serviceIdTaken;
    bool serverIdTaken;
};

// A process id alone can be reused by the kernel, so the watchdog gets each id together with its
// start time. Both processes are real sleepers, and a changed start time plays the part of a
// reused id.
TEST(ModelServerWatchdog, EndsTheServerOnceTheServiceIsGoneAndNeverALaterOwnerOfAnId) {
    const Watched cases[] = {
        {"the service ends", false, false},
        {"the server's id names another process", false, true},
        {"the service's id names another process", true, false},
    };
    auto sleeper = [] {
        SpawnRequest request;
        request.executable = "/bin/sleep";
        // Sleeping 300 seconds outlasts the waits of a case, so a server that ends within them was
        // killed and did not simply finish.
        request.arguments = {"300"};
        request.output = SpawnRequest::Output::null;
        request.errors = SpawnRequest::Errors::null;
        return std::make_unique<ChildProcess>(std::move(request));
    };
    for (const Watched& watched : cases) {
        SCOPED_TRACE(watched.name);
        auto service = sleeper(), server = sleeper();
        // The start times have to be read while both processes still run; value() throws if there
        // is no information.
        auto serviceStarted = ProcessTree::info(service->pid()).value().startTicks;
        auto serverStarted = ProcessTree::info(server->pid()).value().startTicks;
        SpawnRequest request;
        request.executable = "/bin/sh";
        request.arguments =
            ModelServer::watchdog(service->pid(), serviceStarted + (watched.serviceIdTaken ? 1 : 0),
                                  server->pid(), serverStarted + (watched.serverIdTaken ? 1 : 0));
        request.output = SpawnRequest::Output::null;
        ChildProcess watchdog(std::move(request));
        // With a taken service id the process stays alive, so the watchdog has to tell from the
        // start time alone that its service is gone. Otherwise wait() reaps the killed child,
        // which would else remain as a zombie under its id.
        if (!watched.serviceIdTaken) {
            service->signal(SIGKILL);
            service->wait();
        }
        EXPECT_TRUE(test::eventually([&] { return !watchdog.isRunning(); }, std::chrono::seconds(30)))
            << "the watchdog watches on";
        // That no signal came can be shown only by waiting, so this case spends the full second.
        // The watchdog should have ended by now, so a signal it sent would show.
        if (watched.serverIdTaken) {
            EXPECT_FALSE(test::eventually([&] { return !server->isRunning(); }, std::chrono::seconds(1)))
                << "a later owner of the server's id was signalled";
        } else {
            EXPECT_TRUE(test::eventually([&] { return !server->isRunning(); }, std::chrono::seconds(5)))
                << "the server outlived the service";
        }
        // A failed expectation above does not stop the test, so a watchdog that is still running
        // is ended here.
        watchdog.signal(SIGKILL);
    }
}

/// A model server on its own event loop, with a settable clock and the stand-in server program.
class ModelServers : public ::testing::Test {
protected:
    void SetUp() override {
        auto peer = fs::read_symlink("/proc/self/exe").parent_path() / "fake-model-server";
        fs::create_directories(temp / "app/mlx-runtime/bin");
        fs::create_symlink(peer, temp / "app/mlx-runtime/bin/gcode-mlx-server");
        for (const char* name : {"A", "B"})
            fs::create_directories(temp / "models/" + name);
        thread = std::thread([this] { context.run(); });
    }
    // The order matters: stop() needs the running loop, dropping the work guard then lets run()
    // return, and only then can join() finish. Joining first would hang.
    void TearDown() override {
        await(server.stop());
        work.reset();
        thread.join();
    }

    // Blocks the calling thread until the coroutine ends, and get() rethrows what it threw.
    // Calling it on the loop's own thread would deadlock.
    template <class T> T await(asio::awaitable<T> operation) {
        return asio::co_spawn(context, std::move(operation), asio::use_future).get();
    }
    std::string model(const std::string& name) const { return temp / "models/" + name; }
    std::string acquire(const std::string& name, UUID user) {
        return await(server.acquire(model(name), cli, user));
    }
    // Turns a HostError into its text for comparison. Other exceptions pass through and fail the
    // test.
    std::string failure(const std::string& name, UUID user) {
        try {
            acquire(name, user);
        } catch (const HostError& error) {
            return error.description;
        }
        return "no failure";
    }
    std::vector<pid_t> launches(const std::string& name) {
        std::vector<pid_t> pids;
        std::istringstream in(temp.read("models/" + name + "/launches"));
        for (pid_t pid; in >> pid;)
            pids.push_back(pid);
        return pids;
    }
    static bool endsSoon(pid_t pid) {
        return test::eventually([pid] { return !ProcessTree::isAlive(pid); }, std::chrono::seconds(5));
    }

    // Members are built in this order and destroyed in reverse: the server uses the folder, the
    // context and the clock, so it has to stay last.
    test::TempFolder temp;
    // Nothing creates this file; its path alone leads to the program linked in SetUp.
    std::string cli = temp / "app/a/b/gcode";
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::thread thread;
    // Atomic because the loop's thread may read the clock while the test thread owns it. It stays
    // at 1000 here; sweeps are handed their date instead.
    std::atomic<double> now{1000};
    ModelServer server{context.get_executor(), 300, temp / "cache", [this] { return Date{now.load()}; }};
};

TEST_F(ModelServers, TwoTasksShareOneStartAndIdleEndsIt) {
    UUID first = UUID::random(), second = UUID::random();
    // Both requests are spawned before either is awaited, so the second can arrive while the first
    // start is under way. The acquire() helper would block in between.
    auto a = asio::co_spawn(context, server.acquire(model("A"), cli, first), asio::use_future);
    // Another spelling of the same folder, which must not count as a second model.
    auto b = asio::co_spawn(context, server.acquire(temp / "models/B/../A", cli, second), asio::use_future);
    auto url = a.get();
    EXPECT_EQ(b.get(), url);
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/v1")) << url;
    ASSERT_EQ(launches("A").size(), 1u);
    EXPECT_TRUE(fs::is_directory(temp / "cache"));

    await(server.release(first));
    await(server.release(second));
    // Idle since 1000 with a limit of 300: at exactly 1300 the server is kept, at 1300.5 it is
    // ended.
    await(server.sweep(Date{1000 + 300}));
    EXPECT_EQ(await(server.model()), model("A"));
    await(server.sweep(Date{1000 + 300.5}));
    EXPECT_EQ(await(server.model()), std::nullopt);
    EXPECT_TRUE(endsSoon(launches("A").at(0)));
}

TEST_F(ModelServers, AnotherFolderWaitsUntilTheFirstIsFree) {
    UUID first = UUID::random(), second = UUID::random();
    auto urlA = acquire("A", first);
    EXPECT_EQ(
        failure("B", second),
        "Another local model (A) is in use. Local models run one at a time; try again when its task ends.");
    EXPECT_EQ(await(server.model()), model("A"));
    EXPECT_TRUE(ProcessTree::isAlive(launches("A").at(0)));

    // Releasing is enough for the switch: no sweep runs, and acquiring B itself ends the idle
    // server of A.
    await(server.release(first));
    auto urlB = acquire("B", second);
    EXPECT_NE(urlB, urlA);
    EXPECT_TRUE(endsSoon(launches("A").at(0)));
    EXPECT_EQ(await(server.model()), model("B"));
}

TEST_F(ModelServers, ADeadServerIsSweptAndStartedAnew) {
    UUID user = UUID::random();
    acquire("A", user);
    pid_t crashed = launches("A").at(0);
    // kill() takes 0 and -1 as whole groups of processes, so a bad pid must stop the test before
    // the call.
    ASSERT_GT(crashed, 1);
    ::kill(crashed, SIGKILL);
    ASSERT_TRUE(endsSoon(crashed));
    // Sweeps repeat because the loop may learn of the exit a little later. The user still holds
    // the model and the clock stands still, so idling cannot be what clears it.
    test::eventually(
        [&] {
            if (!await(server.model())) return true;
            await(server.sweep(Date{now.load()}));
            return false;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(await(server.model()), std::nullopt);
    acquire("A", user);
    EXPECT_EQ(launches("A").size(), 2u);
}

TEST_F(ModelServers, FailedStartsSayWhy) {
    struct Case {
        std::map<std::string, std::string> files;
        std::string message;
    };
    // The first three cases fail in the check, where a message in check.json beats the general
    // text and error output fills in when there is no JSON. The others have no check files, so the
    // check prints nothing with status 0 and the launch itself fails. Of its error output the last
    // three lines that are not empty are joined: one to five gives "three four five".
    const Case cases[] = {
        {{{"check.json", "{\"supported\": false}"}}, "A cannot be loaded by R-Odez's model server."},
        {{{"check.json", "{\"supported\": false, \"message\": \"Too new a format.\"}"}, {"check-exit", "1"}},
         "Too new a format."},
        {{{"check-exit", "2"}, {"check-stderr", "bad header\n"}},
         "R-Odez's model server could not read A. bad header"},
        {{{"exit", ""}, {"stderr", "one\ntwo\n\nthree\nfour\nfive\n"}},
         "The local model server stopped while loading A. three four five"},
        // Standard output goes to the null device: only the error output explains.
        {{{"exit", ""}, {"stderr", "the error\n"}, {"stdout", "progress\n"}},
         "The local model server stopped while loading A. the error"},
        {{{"exit", ""}}, "The local model server stopped while loading A."},
    };
    for (const auto& c : cases) {
        for (const auto& [name, text] : c.files)
            temp.write("models/A/" + name, text);
        EXPECT_EQ(failure("A", UUID::random()), c.message);
        EXPECT_EQ(await(server.model()), std::nullopt);
        // Files left behind would steer the next case too.
        for (const auto& [name, text] : c.files)
            fs::remove(temp / "models/A/" + name);
    }
    EXPECT_EQ(failure("C", UUID::random()), "There is no model folder at " + model("C") +
                                                ". Choose the local model again in Settings \u203A Agents.");
    // Folder A exists, so this start gets past the folder check and fails on the missing program.
    cli = temp / "elsewhere/a/b/gcode";
    EXPECT_EQ(failure("A", UUID::random()), "R-Odez's model server was not found next to its CLI at " + cli +
                                                ". Install the R-Odez app to run a local model.");
}

} // namespace
} // namespace fb
