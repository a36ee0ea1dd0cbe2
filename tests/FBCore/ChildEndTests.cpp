// How children end with this process: a child is tied to the process, not to the thread that started it;
// a session leader that ends while this process runs leaves the rest of its group alone; and the next
// engine's ledger sweep ends what remains of the group of a leader that ended with a dead engine.

#include "FBCore/ChildLedger.hpp"
#include "FBCore/ProcessTree.hpp"
#include "FBCore/Spawn.hpp"
#include "ProcessTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace fb {
namespace {

using namespace std::chrono_literals;

SpawnRequest request(std::string executable, std::vector<std::string> arguments) {
    SpawnRequest request;
    request.executable = std::move(executable);
    request.arguments = std::move(arguments);
    return request;
}

/// A session leader that starts a sleep in its group, prints the sleep's pid and exits.
struct LeftMember {
    pid_t leader = 0;
    std::int64_t leaderStarted = 0;
    pid_t member = 0;
};

LeftMember leaveAMember() {
    auto sh = request("/bin/sh", {"-c", "read -r go; sleep 30 >/dev/null 2>&1 & echo $!"});
    sh.newSession = true;
    sh.input = SpawnRequest::Input::pipe;
    ChildProcess child(std::move(sh));
    LeftMember left{child.pid(), ChildLedger::started(child.pid()).value_or(0), 0};
    EXPECT_EQ(::write(child.input.get(), "\n", 1), 1);
    child.input.reset();
    std::string text;
    char buffer[64];
    for (ssize_t count; (count = ::read(child.output.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(count));
    EXPECT_EQ(child.wait(), 0);
    left.member = static_cast<pid_t>(std::stoi(text));
    return left;
}

TEST(ChildEnd, AChildRunsOnAfterTheThreadThatStartedItHasEnded) {
    std::unique_ptr<ChildProcess> child;
    std::thread([&] { child = std::make_unique<ChildProcess>(request("/bin/sleep", {"30"})); }).join();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(child->isRunning());
}

TEST(ChildEnd, PipesWorkWhenThisProcessHasNoStandardInput) {
    int saved = ::dup(STDIN_FILENO);
    ::close(STDIN_FILENO);
    std::string through;
    {
        auto cat = request("/bin/cat", {});
        cat.input = SpawnRequest::Input::pipe;
        ChildProcess child(std::move(cat));
        EXPECT_EQ(::write(child.input.get(), "through", 7), 7);
        child.input.reset();
        char buffer[16];
        auto count = ::read(child.output.get(), buffer, sizeof buffer);
        through.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
        EXPECT_EQ(child.wait(), 0);
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(through, "through");
}

TEST(ChildEnd, ALeaderThatEndsWhileThisProcessRunsLeavesItsGroupAlone) {
    LeftMember left = leaveAMember();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(ProcessTree::isAlive(left.member)) << "the rest of the group was ended with its leader";
    ::kill(left.member, SIGKILL);
}

TEST(ChildEnd, TheNextEngineEndsWhatRemainsOfTheGroupOfALeaderThatEndedWithItsEngine) {
    test::TempFolder dir;
    LeftMember left = leaveAMember();
    ChildProcess engine(request("/bin/true", {}));
    std::int64_t engineStarted = ChildLedger::started(engine.pid()).value_or(1);
    engine.wait();
    ChildLedger::Entry entry{left.leader, left.leaderStarted, engine.pid(), engineStarted, "claude", {}};
    std::ofstream(dir / "children.json") << toJsonText(std::vector{entry}, DateChannel::store);

    EXPECT_EQ(ChildLedger::reap(dir / "children.json"), std::vector{entry});
    EXPECT_TRUE(test::eventually([&] { return !ProcessTree::isAlive(left.member); }, 5s));
    EXPECT_EQ(test::readFile(dir / "children.json"), "[]");
}

} // namespace
} // namespace fb
