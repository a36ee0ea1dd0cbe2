#pragma once
// Running a part of a test as the first process of new user, pid and mount namespaces, with a /proc of
// their own: ids given out there, folders mounted there and settings changed there (as their root) reach
// no other test. Everything the part started ends with it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace fb::test {

/// The exit code of a part that cannot run here.
constexpr int cannotRunHere = 77;

/// Runs `part` in a child of this process, in fresh namespaces, and gives its exit code; none when the
/// kernel does not allow such namespaces or the part says it cannot run here.
inline std::optional<int> inFreshNamespaces(const std::function<int()>& part) {
    auto exitCode = [](int status) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    pid_t outer = ::fork();
    if (outer < 0) return std::nullopt;
    if (outer == 0) {
        std::string map = "0 " + std::to_string(::getuid()) + " 1";
        int file = -1;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS) != 0 ||
            (file = ::open("/proc/self/uid_map", O_WRONLY)) < 0 ||
            ::write(file, map.data(), map.size()) != static_cast<ssize_t>(map.size()))
            ::_exit(cannotRunHere);
        ::close(file);
        pid_t first = ::fork();
        if (first == 0) {
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                ::_exit(cannotRunHere);
            ::_exit(part());
        }
        int status = 0;
        if (first < 0 || ::waitpid(first, &status, 0) != first) ::_exit(cannotRunHere);
        ::_exit(exitCode(status));
    }
    int status = 0;
    if (::waitpid(outer, &status, 0) != outer) return std::nullopt;
    int code = exitCode(status);
    return code == cannotRunHere ? std::nullopt : std::optional(code);
}

} // namespace fb::test
