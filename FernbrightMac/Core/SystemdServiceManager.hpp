#pragma once
// The background service as a systemd user unit in the user's unit folder, driven by `systemctl --user`;
// without a user manager, the service program started for the session alone.

#include "CommandRunner.hpp"
#include "ServiceManager.hpp"

#include <filesystem>
#include <string>

namespace fb {

class SystemdServiceManager final : public ServiceManager {
public:
    struct Place {
        /// The user's unit folder: $XDG_CONFIG_HOME/systemd/user.
        std::filesystem::path unitFolder;
        /// The absolute path of the service program, beside the app's own.
        std::filesystem::path hostProgram;

        /// The folders of this process's environment and executable.
        static Place standard();
    };

    /// `serviceName` is the service's name of the variant; the unit is that name followed by ".service".
    SystemdServiceManager(std::string serviceName, std::string variant, Place place, CommandRunner& runner);

    std::string unitName() const { return serviceName + ".service"; }
    std::filesystem::path unitPath() const { return place.unitFolder / unitName(); }
    /// The unit file's text.
    std::string unitText() const;

    /// The log of a service started for the session, in its data directory.
    static std::filesystem::path logPath(const std::filesystem::path& dataDirectory) {
        return dataDirectory / "FernbrightHost.log";
    }

    ServiceStatus status() override;
    bool available() override;
    void registerService() override;
    void unregisterService() override;
    void restart() override;
    bool isIdle() override;
    void startForSession(const std::filesystem::path& dataDirectory) override;
    std::string sessionLogTail(const std::filesystem::path& dataDirectory) override;
    void stopProcess(pid_t pid) override;

private:
    ProcessOutput systemctl(std::vector<std::string> arguments, double timeout);
    /// Runs systemctl and throws its own complaint when it fails.
    void require(std::vector<std::string> arguments);
    /// Throws when there is no service program to name.
    void requireProgram() const;

    const std::string serviceName;
    const std::string variant;
    const Place place;
    CommandRunner& runner;
    /// Where the log ended when the service was last started for the session.
    std::uintmax_t sessionLogStart = 0;
};

/// An argument quoted for a unit file's command line.
std::string quotedForUnit(const std::string& argument);

} // namespace fb
