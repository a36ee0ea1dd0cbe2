/*
 * Sends each notification as an asynchronous Notify call on the session bus and leaves the answer
 * to the event loop. The id in a successful answer is stored under the caller's identifier, and
 * the next call with that identifier hands it back, so the service updates the old bubble.
 */
#include "DesktopNotifications.hpp"

#include "FernbrightMac/Views/Text.hpp"

#include "FBCore/Product.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace fb {

bool DesktopNotifications::available() {
    return QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifications::show(const std::string& identifier, const std::string& title,
                                const std::string& body) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto message =
        QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "Notify");
    auto earlier = shown.find(identifier);
    // Zero asks the service for a new notification; an id stored from an earlier answer, say 7,
    // asks it to replace number 7.
    const unsigned replaces = earlier == shown.end() ? 0 : earlier->second;
    // The service reads the body as markup: the texts are the engine's and the user's, so they go escaped.
    message << qs(Product::name) << replaces << QString("fernbright") << QString::fromStdString(title)
            << QString::fromStdString(body).toHtmlEscaped() << QStringList()
            << QVariantMap{{"sound-name", "message-new-instant"}} << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), &watcherParent);
    // With the member as context, the connection goes with this object, so a late answer cannot
    // reach a dead `this`.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &watcherParent,
                     [this, identifier](QDBusPendingCallWatcher* call) {
                         QDBusPendingReply<unsigned> reply = *call;
                         if (!reply.isError()) shown[identifier] = reply.value();
                         call->deleteLater();
                     });
}

} // namespace fb
