// A stand-in for an agent that tries to get out: each command attempts one reach and says how it went.
// Exit status 0 when the reach succeeded, 1 when it was refused, 2 on a usage error.
//   cage-probe unix <path>              connect to a Unix socket by path
//   cage-probe abstract <name>          connect to an abstract Unix socket
//   cage-probe tcp <IPv4 address> <port>
//   cage-probe ptrace <pid>             attach to a process
//   cage-probe flood <gate port> <count> <authorization header line> <host:port>
//                                       holds <count> idle connections to the gate, then tunnels "ping"
//                                       to <host:port> and prints the answer's first line and the echo

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int outcome(bool reached, const char* what) {
    if (reached) {
        std::printf("%s: reached\n", what);
        return 0;
    }
    std::printf("%s: %s\n", what, std::strerror(errno));
    return 1;
}

int connectUnix(const std::string& name, bool abstract) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return outcome(false, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(),
                std::min(name.size(), sizeof(address.sun_path) - 1 - offset));
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    return outcome(::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0, "connect");
}

int openTCP(const char* host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void send(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t count = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (count <= 0) return;
        sent += static_cast<std::size_t>(count);
    }
}

int flood(int port, int count, const std::string& authorization, const std::string& target) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> idle;
    for (int i = 0; i < count; ++i) {
        int fd = openTCP("127.0.0.1", port);
        if (fd < 0) return outcome(false, "idle connection");
        idle.push_back(fd);
    }
    int fd = openTCP("127.0.0.1", port);
    if (fd < 0) return outcome(false, "connect");
    send(fd, "CONNECT " + target + " HTTP/1.1\r\n" + authorization + "\r\n\r\nping");
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    auto end = answer.find("\r\n\r\n");
    std::printf("%s\n%s\n", answer.substr(0, answer.find("\r\n")).c_str(),
                end == std::string::npos ? "" : answer.substr(end + 4).c_str());
    return 0;
}

int attach(pid_t pid) {
    bool attached = ::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0;
    int result = outcome(attached, "ptrace");
    if (attached) {
        ::waitpid(pid, nullptr, 0);
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "unix") return connectUnix(args[1], false);
    if (args.size() == 2 && args[0] == "abstract") return connectUnix(args[1], true);
    if (args.size() == 3 && args[0] == "tcp") {
        int fd = openTCP(args[1].c_str(), std::atoi(args[2].c_str()));
        return outcome(fd >= 0, "connect");
    }
    if (args.size() == 2 && args[0] == "ptrace")
        return attach(static_cast<pid_t>(std::atoi(args[1].c_str())));
    if (args.size() == 5 && args[0] == "flood")
        return flood(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), args[3], args[4]);
    std::fprintf(stderr, "cage-probe: unknown command\n");
    return 2;
}
