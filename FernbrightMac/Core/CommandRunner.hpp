#pragma once
// Runs an outside program from an argument vector to its end; tests record the vectors instead.

#include "FBCore/Subprocess.hpp"

#include <string>
#include <vector>

namespace fb {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    /// Throws when the program cannot be started or outlives `timeout` seconds.
    virtual ProcessOutput run(const std::string& program, const std::vector<std::string>& arguments,
                              double timeout) = 0;
};

/// Finds the program on PATH and runs it without a shell.
class SystemCommandRunner final : public CommandRunner {
public:
    ProcessOutput run(const std::string& program, const std::vector<std::string>& arguments,
                      double timeout) override;
};

} // namespace fb
