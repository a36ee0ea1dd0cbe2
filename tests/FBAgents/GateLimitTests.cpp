#include "FBCore/Subprocess.hpp"
#include "GateHarness.hpp"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fb::testing {
namespace {

using ::testing::StartsWith;

std::string probe() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "cage-probe").string();
}

/// The soft limit on descriptors, set for the length of a test.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit lowered = saved;
        lowered.rlim_cur = std::min(soft, saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    rlimit saved{};
};

class GateLimits : public GateHarness {
protected:
    /// `count` idle connections held by another process, then a CONNECT through the gate to a loopback
    /// echo server: the first line of the answer and what came back.
    std::string floodThenConnect(int count) {
        int echoPort = serveOnce(echo);
        std::string header = authorization();
        header.resize(header.size() - 2);
        auto output = Subprocess::run(probe(),
                                      {"flood", std::to_string(gate->port()), std::to_string(count), header,
                                       "127.0.0.1:" + std::to_string(echoPort)},
                                      std::nullopt, Environment{}, std::nullopt, 120);
        return output.text() + output.errorText();
    }
};

TEST_F(GateLimits, ElevenHundredIdleConnectionsUnderADescriptorLimitOfAThousandStillLetAConnectThrough) {
    rlimit hard{};
    ::getrlimit(RLIMIT_NOFILE, &hard);
    if (hard.rlim_max < 1200) GTEST_SKIP() << "the probe cannot hold 1,100 connections under this hard limit";
    open(true, std::nullopt, {"127.0.0.1"});
    DescriptorLimit limit(1024);
    EXPECT_EQ(floodThenConnect(1100), "HTTP/1.1 200 Connection established\nping\n");
}

TEST_F(GateLimits, AcceptingGoesOnOnceDescriptorsAreFreeAgain) {
    open(true, std::nullopt, {"127.0.0.1"});
    int echoPort = serveOnce(echo);
    std::string go = temp / "go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    int signal = ::open(go.c_str(), O_RDWR | O_CLOEXEC);
    std::string header = authorization();
    header.resize(header.size() - 2);
    // The client waits for the word, so that it connects only once this process has no descriptor left.
    std::vector<std::string> command = {"/bin/sh",
                                        "-c",
                                        "read word < \"$0\" && exec \"$@\" > \"$0.out\"",
                                        go,
                                        probe(),
                                        "flood",
                                        std::to_string(gate->port()),
                                        "0",
                                        header,
                                        "127.0.0.1:" + std::to_string(echoPort)};
    std::vector<char*> argv;
    for (auto& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t client = 0;
    ASSERT_EQ(::posix_spawn(&client, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    {
        DescriptorLimit limit(512);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        ASSERT_EQ(::write(signal, "go\n", 3), 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int fd : taken)
            ::close(fd);
    }
    ::close(signal);
    int status = 0;
    for (int waited = 0; waited < 600 && ::waitpid(client, &status, WNOHANG) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Usually the client waits until descriptors are free and gets through. When a thread of this
    // process frees one meanwhile, the gate may take the client then and fail its connect instead.
    EXPECT_THAT(temp.read("go.out"),
                ::testing::AnyOf("HTTP/1.1 200 Connection established\nping\n",
                                 StartsWith("HTTP/1.1 502 Bad Gateway\n127.0.0.1 could not")));
    EXPECT_EQ(floodThenConnect(0), "HTTP/1.1 200 Connection established\nping\n");
}

TEST_F(GateLimits, AHeadNotSentInTimeEndsThePassage) {
    open(true, std::nullopt, {"127.0.0.1"}, {.headTimeout = 0.2, .passages = 256});
    for (const std::string sent : {"", "CONNECT 127.0.0.1:1 HTTP/1.1\r\n"}) {
        asio::io_context local;
        tcp::socket socket(local);
        socket.connect({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(gate->port())});
        asio::write(socket, asio::buffer(sent));
        EXPECT_EQ(readAll(socket), "") << sent; // closed without an answer, the sending side still open
    }
    int echoPort = serveOnce(echo);
    EXPECT_THAT(exchange("CONNECT 127.0.0.1:" + std::to_string(echoPort) + " HTTP/1.1\r\n" + authorization() +
                         "\r\nping"),
                StartsWith("HTTP/1.1 200 Connection established\r\n\r\nping"));
}

TEST_F(GateLimits, AtTheCapTheOldestIdleConnectionMakesRoom) {
    open(true, std::nullopt, {"127.0.0.1"}, {.headTimeout = 30, .passages = 2});
    asio::io_context local;
    tcp::endpoint gateEndpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(gate->port()));
    tcp::socket first(local), second(local);
    first.connect(gateEndpoint);
    second.connect(gateEndpoint);
    int echoPort = serveOnce(echo);
    EXPECT_THAT(exchange("CONNECT 127.0.0.1:" + std::to_string(echoPort) + " HTTP/1.1\r\n" + authorization() +
                         "\r\nping"),
                StartsWith("HTTP/1.1 200 Connection established\r\n\r\nping"));
    EXPECT_EQ(readAll(first), ""); // shed for the newcomer
    asio::write(second, asio::buffer("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_THAT(readAll(second), StartsWith("HTTP/1.1 407"));
}

} // namespace
} // namespace fb::testing
