/*
 * Sends a Notify call to the freedesktop notification service on the session D-Bus, after first
 * checking that the service is registered.
 */
#include "ui/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace tarnwick::ui {

bool showDesktopNotification(const QString& summary, const QString& body) {
    static const QString service = "org.freedesktop.Notifications";
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service).value())
        return false;
    auto message =
        QDBusMessage::createMethodCall(service, "/org/freedesktop/Notifications", service, "Notify");
    // The arguments follow the Notify order: app name, replaces-id 0 for a new notification, icon,
    // summary, body, no actions, no hints, default timeout.
    message << QString("Tarnwick") << 0u << QString("folder-remote") << summary << body << QStringList()
            << QVariantMap() << -1;
    return bus.send(message);
}

} // namespace tarnwick::ui
