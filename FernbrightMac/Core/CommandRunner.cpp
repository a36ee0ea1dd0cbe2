/*
 * Runs a program to its end, looking up a bare name first; a name with a slash is used as it is,
 * and a failed lookup throws.
 */
#include "CommandRunner.hpp"

#include "FBCore/HostError.hpp"

namespace fb {

ProcessOutput SystemCommandRunner::run(const std::string& program, const std::vector<std::string>& arguments,
                                       double timeout) {
    auto path = program.find('/') == std::string::npos ? Subprocess::which(program) : std::optional(program);
    if (!path) throw HostError(program + " was not found");
    return Subprocess::run(*path, arguments, std::nullopt, std::nullopt, std::nullopt, timeout);
}

} // namespace fb
