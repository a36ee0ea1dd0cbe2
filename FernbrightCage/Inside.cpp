#include "FernbrightCage/Inside.hpp"

#include "FernbrightCage/GateRelay.hpp"
#include "FernbrightCage/Landlock.hpp"
#include "FernbrightCage/Sandbox.hpp"
#include "FernbrightCage/UnixSockets.hpp"

#include <asio/signal_set.hpp>

#include <cstring>
#include <iostream>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fb {
namespace {

/// Runs the agent's program in this process, past the filter that keeps it from Unix sockets.
[[noreturn]] void execute(const std::vector<std::string>& command) {
    try {
        forbidUnixSocketsAndPipes();
    } catch (const std::exception& error) {
        std::cerr << "fernbright-cage: " << error.what() << "\n";
        ::_exit(126);
    }
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::cerr << "fernbright-cage: " << command[0] << ": " << std::strerror(errno) << "\n";
    ::_exit(127);
}

int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int runInside(const LaunchArguments& arguments) {
    asio::io_context context;
    GateRelay relay(context, arguments.relays);

    auto folders = writableFolders(arguments);
    folders.insert(folders.end(), {"/tmp", "/dev"});
    if (arguments.git) folders.insert(folders.end(), {arguments.git->folder, arguments.git->objects});
    for (const auto& place : arguments.own)
        folders.push_back(place.user);
    restrictWithLandlock(folders, writableFiles(arguments), arguments.ports);

    if (arguments.relays.empty()) execute(arguments.command);

    // The relays keep the right to reach the gates' Unix sockets; the agent may neither trace this process
    // nor take its descriptors.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        throw std::system_error(errno, std::system_category(), "prctl");

    // The relays need this process to stay: the program runs as its child.
    asio::signal_set signals(context, SIGCHLD, SIGTERM, SIGINT);
    signals.add(SIGHUP);
    pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::system_category(), "fork");
    if (child == 0) execute(arguments.command);

    int status = 0;
    std::function<void(std::error_code, int)> onSignal = [&](std::error_code error, int number) {
        if (error) return;
        if (number != SIGCHLD) {
            ::kill(child, number);
        } else if (::waitpid(child, &status, WNOHANG) == child) {
            context.stop();
            return;
        }
        signals.async_wait(onSignal);
    };
    signals.async_wait(onSignal);
    context.run();
    return exitStatus(status);
}

} // namespace fb
