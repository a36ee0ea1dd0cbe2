#include "DetachedLaunch.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/Spawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fb {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

/// The log, appended to; refused when it is not a regular file.
FileDescriptor openLog(const std::filesystem::path& log) {
    FileDescriptor fd(::open(
        log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) throw HostError(log.string() + ": " + reason(errno));
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode))
        throw HostError(log.string() + ": not a regular file");
    return fd;
}

/// In the forked children only calls that are safe after fork in a threaded process.
[[noreturn]] void becomeProgram(const char* program, char* const* argv, int input, int output, int report) {
    if (::setsid() < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
        int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    // Nothing else of the app's reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        ::sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The second fork leaves the program without a parent here, so the app never has to reap it.
    pid_t second = ::fork();
    if (second != 0) ::_exit(second < 0 ? 127 : 0);
    ::execve(program, argv, environ);
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

void launchDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& log) {
    FileDescriptor output = openLog(log);
    FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input) throw HostError("/dev/null: " + reason(errno));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw HostError(program.string() + ": " + reason(errno));
    FileDescriptor reportRead(ends[0]), reportWrite(ends[1]);

    // Everything the children use is made before the fork.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t first = ::fork();
    if (first < 0) throw HostError(program.string() + ": " + reason(errno));
    if (first == 0)
        becomeProgram(words[0].c_str(), argv.data(), input.get(), output.get(), reportWrite.get());
    reportWrite.reset();
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // The report pipe closes on a successful exec; an error number arrives otherwise.
    int error = 0;
    ssize_t got;
    while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) throw HostError(program.string() + ": " + reason(error));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw HostError(program.string() + ": the program could not be started");
}

} // namespace fb
