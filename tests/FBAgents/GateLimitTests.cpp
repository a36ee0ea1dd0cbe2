#include "FBCore/Subprocess.hpp"
#include "GateHarness.hpp"
#include "tests/Eventually.hpp"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

/// This process's descriptor that listens on the loopback TCP `port`, or -1.
int listenerOn(int port) {
    for (int fd = 0; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return fd;
    }
    return -1;
}

/// The connections that wait on a listening socket to be accepted.
unsigned pending(int listener) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
    return info.tcpi_unacked; // for a listening socket, its accept queue
}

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

    int listener = listenerOn(gate->port());
    ASSERT_GE(listener, 0);
    {
        DescriptorLimit limit(512);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        ASSERT_EQ(::write(signal, "go\n", 3), 3);
        // The client is in: its connection waits on the gate's listener, which has no descriptor for it.
        bool waits = test::eventually([&] { return pending(listener) > 0; });
        for (int fd : taken)
            ::close(fd);
        ASSERT_TRUE(waits) << "the client never connected";
    }
    ::close(signal);
    int status = 0;
    test::eventually([&] { return ::waitpid(client, &status, WNOHANG) != 0; }, std::chrono::minutes(1),
                     std::chrono::milliseconds(100));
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
