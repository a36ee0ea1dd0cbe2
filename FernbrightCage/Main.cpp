// fernbright-cage: runs a program under a sandbox profile, as `fernbright-cage -p profile
// -D name=value ... program args`. The sandbox is bubblewrap's, with Landlock inside it; the program
// is never started without them.

#include "FBAgents/Cage.hpp"
#include "FernbrightCage/Inside.hpp"
#include "FernbrightCage/LaunchArguments.hpp"
#include "FernbrightCage/Sandbox.hpp"

#include <cstring>
#include <filesystem>
#include <iostream>

#include <unistd.h>

int main(int argc, char** argv) {
    using namespace fb;
    try {
        auto arguments = parseLaunchArguments(std::vector<std::string>(argv + 1, argv + argc));
        // The sandbox starts this same program again with --inside. This must come before the
        // sandbox is built, or the inner stage would try to make another.
        if (arguments.inside) return runInside(arguments);
        if (!Cage::isAvailable()) {
            // command[0] exists, because the parser refuses an empty command.
            std::cerr << "fernbright-cage: bubblewrap cannot make a sandbox on this machine (it needs "
                      << Cage::bubblewrap << " and user namespaces), so " << arguments.command[0]
                      << " was not started.\n";
            return 126;
        }
        // The link gives the launcher's real path, which is bound into the sandbox and run there.
        auto command = bubblewrapCommand(arguments, std::filesystem::read_symlink("/proc/self/exe").string());
        // Holds pointers into command's strings, so command must stay unchanged until execv.
        std::vector<char*> bubblewrapArgv;
        for (auto& argument : command)
            bubblewrapArgv.push_back(argument.data());
        bubblewrapArgv.push_back(nullptr);
        ::execv(Cage::bubblewrap, bubblewrapArgv.data());
        // Reached only when execv fails; on success bubblewrap has replaced this process.
        std::cerr << "fernbright-cage: " << Cage::bubblewrap << ": " << std::strerror(errno) << "\n";
        return 126;
    } catch (const std::invalid_argument& error) {
        // Must precede the std::exception handler, which would catch this too. Missing Git folders
        // also end here, with 64.
        std::cerr << "fernbright-cage: " << error.what()
                  << "\nUsage: fernbright-cage -p profile [-D name=value ...] program [arguments ...]\n";
        return 64;
    } catch (const std::exception& error) {
        std::cerr << "fernbright-cage: " << error.what() << "\n";
        return 126;
    }
}
