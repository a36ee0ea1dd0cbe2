// Ending the background service's process: a FernbrightHost of this user is asked to stop and waited on;
// any other program, one of another user, and one that does not stop in time are refused with a sentence.

#include "FernbrightMac/Core/ServiceProcess.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Spawn.hpp"

#include "tests/Eventually.hpp"
#include "tests/TempFolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

namespace fb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<ChildProcess> start(const fs::path& program, std::vector<std::string> arguments) {
    SpawnRequest request;
    request.executable = program.string();
    request.arguments = std::move(arguments);
    request.output = SpawnRequest::Output::null;
    request.errors = SpawnRequest::Errors::null;
    return std::make_unique<ChildProcess>(std::move(request));
}

/// Whether the process has exited: gone, or a zombie its parent has yet to reap.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    try {
        fields.assign(std::istreambuf_iterator<char>(stat), {});
    } catch (const std::ios_base::failure&) {
        return true; // reaped between the open and the read
    }
    const auto name = fields.rfind(')');
    return name == std::string::npos || fields.substr(name + 2, 1) == "Z";
}

/// Whether the process ignores SIGTERM, as its status's mask of ignored signals says.
bool ignoresTerm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigIgn:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

/// The sentence `endServiceProcess` throws, or "" when it ends.
std::string outcome(pid_t pid, std::chrono::milliseconds patience) {
    try {
        endServiceProcess(pid, patience);
        return "";
    } catch (const HostError& e) {
        return e.what();
    }
}

TEST(ServiceProcess, OnlyAFernbrightHostOfThisUserIsStoppedAndWaitedOn) {
    test::TempFolder root;
    // Programs named as the service: one that stops when asked, one that does not.
    fs::create_directories(root.path / "host" / "bin");
    fs::copy_file("/bin/sleep", root.path / "host" / "FernbrightHost");
    fs::copy_file("/bin/sh", root.path / "host" / "bin" / "FernbrightHost");

    auto host = start(root.path / "host" / "FernbrightHost", {"600"});
    EXPECT_EQ(outcome(host->pid(), 30s), "");
    // The kernel tells the handle of the exit a moment before /proc shows the process as a zombie.
    EXPECT_TRUE(test::eventually([&] { return ended(host->pid()); }, 1s))
        << "it has ended when the call returns";
    EXPECT_EQ(host->wait(), SIGTERM);
    EXPECT_EQ(outcome(host->pid(), 30s), "") << "a process that is gone is done";

    auto stubborn = start(root.path / "host" / "bin" / "FernbrightHost",
                          {"-c", "trap '' TERM; while :; do sleep 0.1; done"});
    // Its shell has set the trap before the signal comes.
    ASSERT_TRUE(test::eventually([&] { return ignoresTerm(stubborn->pid()); }));
    EXPECT_EQ(outcome(stubborn->pid(), 2s), "The background service (process " +
                                                std::to_string(stubborn->pid()) +
                                                ") did not stop within 2 seconds.");
    EXPECT_TRUE(stubborn->isRunning());

    auto other = start("/bin/sleep", {"600"});
    EXPECT_EQ(outcome(other->pid(), 30s),
              "The background service's socket is served by process " + std::to_string(other->pid()) +
                  " (sleep), not by FernbrightHost, so Fern Bright does not stop it.");
    EXPECT_TRUE(other->isRunning()) << "left alone";

    if (::getuid() != 0) {
        EXPECT_EQ(outcome(1, 30s), "The background service's socket is served by process 1 of another user, "
                                   "which Fern Bright does not stop.");
    }
}

} // namespace
} // namespace fb
