#pragma once
// The background service as the system's service manager keeps it: registered, enabled, restarted; and,
// where no service manager answers, started for the login session alone.
// Every call may block on the manager's tools, so the model runs them off the main thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace fb {

enum class ServiceStatus : std::uint8_t { notRegistered, enabled, requiresApproval, notFound };

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual ServiceStatus status() = 0;
    /// Whether the service manager itself answers; without it nothing can be registered.
    virtual bool available() = 0;
    /// Registers and starts the service. Throws an error whose description says why it failed; what it
    /// made before the failure is removed.
    virtual void registerService() = 0;
    /// Stops and removes the service, as far as it can. Throws an error that says what was left undone.
    virtual void unregisterService() = 0;
    /// Restarts the service's process whatever it is doing; failures are ignored.
    virtual void restart() = 0;
    /// Whether the running service has no child process (no agent, check or Git at work).
    virtual bool isIdle() = 0;
    /// Starts the service program detached from the app, in a session of its own, on the data directory,
    /// its output appended to a log file there. It does not start again at login. Throws why it could not.
    virtual void startForSession(const std::filesystem::path& dataDirectory) = 0;
    /// The last line the service started for the session has written to its log since, as why it did not
    /// answer; empty when it wrote none.
    virtual std::string sessionLogTail(const std::filesystem::path& dataDirectory) = 0;
    /// Stops the service's process `pid` (the one its socket names), however it was started: only a
    /// FernbrightHost of this user, asked to stop and waited on for a bounded time. Throws why it could
    /// not.
    virtual void stopProcess(pid_t pid) = 0;
};

} // namespace fb
