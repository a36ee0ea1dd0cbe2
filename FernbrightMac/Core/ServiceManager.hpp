#pragma once
// The background service as the system's service manager keeps it: registered, enabled, restarted.
// Every call may block on the manager's tools, so the model runs them off the main thread.

#include <cstdint>

namespace fb {

enum class ServiceStatus : std::uint8_t { notRegistered, enabled, requiresApproval, notFound };

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual ServiceStatus status() = 0;
    /// Registers and starts the service. Throws an error whose description says why it failed.
    virtual void registerService() = 0;
    /// Stops and removes the service. Throws likewise.
    virtual void unregisterService() = 0;
    /// Restarts the service's process whatever it is doing; failures are ignored.
    virtual void restart() = 0;
    /// Whether the running service has no child process (no agent, check or Git at work).
    virtual bool isIdle() = 0;
};

} // namespace fb
