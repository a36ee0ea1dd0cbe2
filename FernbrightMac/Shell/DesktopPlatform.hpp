#pragma once
// The application object as the model uses it: the theme's appearance, whether the app is in front, the
// tray count, and notifications through the session bus or, without one, beside the tray icon.

#include "DesktopNotifications.hpp"

#include "FernbrightMac/Core/AppChannels.hpp"

#include <functional>

namespace fb {

class TrayIcon;

class DesktopPlatform final : public AppPlatform {
public:
    /// The tray icon once there is one; none on desktops without a tray.
    void setTray(TrayIcon* icon) { tray = icon; }

    void applyAppearance(Appearance appearance) override;
    bool isActive() const override;
    void setBadge(std::int64_t count) override;
    void notify(const std::string& identifier, const std::string& title, const std::string& body) override;

private:
    TrayIcon* tray = nullptr;
    DesktopNotifications notifications;
};

} // namespace fb
