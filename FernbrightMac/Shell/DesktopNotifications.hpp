#pragma once
// Notifications through the freedesktop notification service on the session bus, when there is one.

#include <QObject>

#include <map>
#include <string>

namespace fb {

class DesktopNotifications {
public:
    /// Whether a session bus exists; without one nothing can be shown this way.
    static bool available();

    /// Shows the notification at once with the default sound; one with the identifier of an earlier one
    /// replaces it. Failures are dropped.
    void show(const std::string& identifier, const std::string& title, const std::string& body);

private:
    /// The service's id of the last notification shown under each identifier.
    std::map<std::string, unsigned> shown;
    QObject watcherParent;
};

} // namespace fb
