/*
 * Passes the model's requests on to the theme, the tray icon and the notification service. Without
 * a tray, a count is dropped.
 */
#include "DesktopPlatform.hpp"

#include "TrayIcon.hpp"

#include "FernbrightMac/Views/Theme.hpp"

#include <QApplication>

namespace fb {

void DesktopPlatform::applyAppearance(Appearance appearance) {
    if (!qApp) return;
    Theme::shared().setAppearance(appearance);
}

bool DesktopPlatform::isActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void DesktopPlatform::setBadge(std::int64_t count) {
    if (tray) tray->setCount(count);
}

void DesktopPlatform::notify(const std::string& identifier, const std::string& title,
                             const std::string& body) {
    // Only a missing bus leads to the tray: an error answered by the service is not shown there
    // instead.
    if (DesktopNotifications::available())
        notifications.show(identifier, title, body);
    else if (tray)
        tray->showMessage(title, body);
}

} // namespace fb
