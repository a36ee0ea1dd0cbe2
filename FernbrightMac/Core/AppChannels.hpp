#pragma once
// The two ways the app reaches the engine, as the model sees them, and what it needs of the platform.

#include "AppTypes.hpp"

#include "FBCore/HostAPI.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace fb {

/// The client of the background service.
class ServiceChannel : public HostAPI {
public:
    /// Closes the connection; the next send opens a new one.
    virtual void disconnect() = 0;
    /// The process at the other end of the open connection, as its socket names it; none without one.
    virtual std::optional<pid_t> servicePid() const = 0;
};

/// The engine run inside the app.
class LocalEngine : public HostAPI {
public:
    virtual asio::awaitable<void> start() = 0;
    virtual asio::awaitable<void> shutdown() = 0;
};

/// The application object as the model uses it.
class AppPlatform {
public:
    virtual ~AppPlatform() = default;
    /// Sets the windows' colour scheme; does nothing while there is no application object.
    virtual void applyAppearance(Appearance appearance) = 0;
    /// Whether the app is in front.
    virtual bool isActive() const = 0;
    /// The number of listed tasks that need the user, on the tray icon (the tray panel heads its list with
    /// the same number); 0 shows none.
    virtual void setBadge(std::int64_t count) = 0;
    /// Tells the user at once, with the default sound; may be dropped silently.
    virtual void notify(const std::string& identifier, const std::string& title, const std::string& body) = 0;
};

} // namespace fb
