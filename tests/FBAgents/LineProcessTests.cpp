/*
 * Checks that LineProcess splits a child's output into frames, queues its input without blocking,
 * and ends the child when asked or when a frame grows too long. Each test builds a small shell
 * child on the fixture's `io` context, and `frames` then drives that context until the output has
 * ended. Exit status and the tail of standard error are read only after that run.
 */
#include "FBAgents/LineProcess.hpp"
#include "tests/TempFolder.hpp"

#include "FBCore/HostError.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fb {
namespace {

class LineProcessTest : public ::testing::Test {
protected:
    // The separator applies to what is read from the child; frames written to it end with a
    // newline whatever is passed here.
    std::unique_ptr<LineProcess> shell(const std::string& script, char separator = '\n') {
        return std::make_unique<LineProcess>("/bin/sh", std::vector<std::string>{"-c", script}, temp.path,
                                             Environment{{"PATH", "/usr/bin:/bin"}}, separator, std::nullopt,
                                             io.get_executor());
    }

    /// Every frame until the stream ends.
    std::vector<std::string> frames(LineProcess& process) {
        std::vector<std::string> all;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                while (auto frame = co_await process.lines().next())
                    all.push_back(*frame);
            },
            asio::detached);
        // `run` returns when no work is left and leaves the context stopped. Without `restart` a
        // second call in the same test would return at once with no frames.
        io.run();
        io.restart();
        return all;
    }

    test::TempFolder temp;
    asio::io_context io;
};

TEST_F(LineProcessTest, FramesEndAtTheSeparatorAndTheUnterminatedRestIsDropped) {
    // The empty line between a and b gives no frame, the carriage return stays part of "b\r", and
    // c has no newline after it.
    auto process = shell("printf 'a\\n\\nb\\r\\nc'");
    EXPECT_EQ(frames(*process), (std::vector<std::string>{"a", "b\r"}));
    EXPECT_EQ(process->exitStatus(), 0);
    EXPECT_FALSE(process->isRunning());

    // Octal 036 is 0x1e, the separator given here, so the newline inside "one\ntwo" is ordinary
    // text and the doubled separator adds no empty frame.
    auto records = shell("printf 'one\\ntwo\\036\\036three\\036'; exit 4", '\x1e');
    EXPECT_EQ(frames(*records), (std::vector<std::string>{"one\ntwo", "three"}));
    EXPECT_EQ(records->exitStatus(), 4);
}

TEST_F(LineProcessTest, RefusesWhatIsNotAnExecutableFile) {
    auto plain = temp.write("plain", "#!/bin/sh\n");
    // One path does not exist, one is a file without the execute permission, and one is a folder.
    for (const auto& path : {temp / "missing", plain, temp.path.string()}) {
        try {
            LineProcess(path, {}, temp.path, {}, '\n', "x", io.get_executor());
            ADD_FAILURE() << path;
        } catch (const HostError& error) {
            EXPECT_EQ(error.description, path + " is not an executable file");
        }
    }
}

TEST_F(LineProcessTest, WritesFramesWithANewlineUntilTheChildEnds) {
    auto process = shell("read a; read b; printf '%s|%s\\n' \"$a\" \"$b\"", '\x1e');
    process->write("first");
    process->write("second");
    auto echoed = shell("cat", '\n');
    echoed->write("{\"x\":1}");
    echoed->terminate(2); // cat ends on its own once its input closes
    EXPECT_EQ(frames(*echoed), (std::vector<std::string>{"{\"x\":1}"}));
    EXPECT_EQ(echoed->exitStatus(), 0);
    // The output holds no 0x1e and so gives no frame; the call is there to let the child end
    // before the late write.
    frames(*process);
    try {
        process->write("late");
        ADD_FAILURE();
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "The agent process is no longer running");
    }
    process->signal(SIGTERM); // nothing to signal any more
}

TEST_F(LineProcessTest, WritesNeverWaitForAChildThatDoesNotReadAndWhatWaitsIsBounded) {
    // The child reads nothing until the gate opens, then the first two frames.
    const std::string gate = temp / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // 250002 is 150000 and 100000 bytes plus a newline for each frame. `tr -s` squeezes each run
    // of letters to one, which leaves the lines a and b if both frames arrived whole and in order.
    auto process = shell("read go < gate; head -c 250002 | tr -s ab");
    process->write(std::string(150000, 'a'));
    process->write(std::string(100000, 'b'));
    const std::string more(1 << 20, 'c');
    std::size_t taken = 0;
    try {
        for (; taken < 8; ++taken)
            process->write(more);
        ADD_FAILURE() << "every write was taken";
    } catch (const InputClosed&) {
        ADD_FAILURE() << "the child still runs";
    } catch (const HostError& error) {
        EXPECT_EQ(error.description, "The agent has stopped reading its input");
    }
    // The two earlier frames also wait in the queue and may take the room of one more large write,
    // hence the range of two values.
    EXPECT_GE(taken, InputQueue::limit / more.size() - 1);
    EXPECT_LE(taken, InputQueue::limit / more.size());
    // Writing to the pipe lets the child's `read go` return, and it starts to take its input.
    std::ofstream(gate) << "go\n";
    EXPECT_EQ(frames(*process), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LineProcessTest, TerminateEndsAChildThatIgnoresItsInput) {
    // `exec` puts sleep in the shell's place, so the signal reaches it directly. It never reads,
    // so closing its input does not end it.
    auto process = shell("echo ready; exec sleep 30");
    process->terminate(1);
    EXPECT_EQ(frames(*process), (std::vector<std::string>{"ready"}));
    EXPECT_EQ(process->exitStatus(), SIGTERM);
}

TEST_F(LineProcessTest, KeepsTheLastFourThousandBytesOfStandardError) {
    // The lines come to 10 × 13 + 90 × 14 + 200 × 15 = 4390 bytes, enough to be cut. The mark in
    // front is three bytes of UTF-8 and a newline, which makes 4004 the most.
    auto process = shell("i=0; while [ $i -lt 300 ]; do echo \"error line $i\" >&2; i=$((i+1)); done");
    frames(*process);
    auto tail = process->stderrTail();
    EXPECT_TRUE(tail.starts_with("\u2026\n")) << tail.substr(0, 40);
    EXPECT_TRUE(tail.ends_with("error line 299\n"));
    EXPECT_LE(tail.size(), 4004u);
}

TEST_F(LineProcessTest, AnOverlongFrameEndsTheChild) {
    // 16777217 is one byte more than 16 MiB, with no newline in it. The sleep would keep the child
    // alive, so the SIGTERM status shows that it was ended.
    auto process = shell("echo first; head -c 16777217 /dev/zero | tr '\\0' x; exec sleep 30");
    EXPECT_EQ(frames(*process), (std::vector<std::string>{"first"}));
    EXPECT_EQ(process->exitStatus(), SIGTERM);
}

} // namespace
} // namespace fb
