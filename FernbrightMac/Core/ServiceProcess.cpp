#include "ServiceProcess.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Spawn.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

namespace fb {

namespace {

constexpr std::string_view deletedMark = " (deleted)";

// Debian 12's glibc declares these without C linkage for C++; the system calls are what they wrap.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfdSignal(int handle, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
}

std::string process(pid_t pid) {
    return "process " + std::to_string(pid);
}

/// The program the process runs, by its file name; a program replaced on disk since it started is still
/// named by its own.
std::string programName(pid_t pid) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    if (error)
        throw HostError("Fern Bright could not tell which program " + process(pid) +
                        " runs: " + error.message() + ".");
    if (target.ends_with(deletedMark)) target.resize(target.size() - deletedMark.size());
    return std::filesystem::path(target).filename().string();
}

} // namespace

void endServiceProcess(pid_t pid, std::chrono::milliseconds patience) {
    // The handle holds this very process: once it has ended, its number may be another's, and every
    // question below goes to the handle or is checked against it.
    FileDescriptor handle(pidfdOpen(pid));
    if (!handle) {
        if (errno == ESRCH) return;
        throw HostError("Fern Bright could not reach " + process(pid) + ": " + std::strerror(errno) + ".");
    }
    struct stat facts {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &facts) != 0) return;
    if (facts.st_uid != ::getuid())
        throw HostError("The background service's socket is served by " + process(pid) +
                        " of another user, which Fern Bright does not stop.");
    const auto program = programName(pid);
    if (program != "FernbrightHost")
        throw HostError("The background service's socket is served by " + process(pid) + " (" + program +
                        "), not by FernbrightHost, so Fern Bright does not stop it.");
    // Sent through the handle: it reaches the process read above, or none once that has ended.
    if (pidfdSignal(handle.get(), SIGTERM) != 0) {
        if (errno == ESRCH) return;
        throw HostError("Fern Bright could not stop " + process(pid) + ": " + std::strerror(errno) + ".");
    }
    // The handle reads as ready once the process has ended.
    pollfd ended{handle.get(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&ended, 1, static_cast<int>(patience.count()))) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        throw HostError("The background service (" + process(pid) + ") did not stop within " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) +
                        " seconds.");
}

} // namespace fb
