#pragma once

#include <QString>

namespace tarnwick::ui {

// Shows a notification through the desktop's notification service on the session bus. Returns false
// when no such service is reachable; never blocks on the service's answer.
bool showDesktopNotification(const QString& summary, const QString& body);

} // namespace tarnwick::ui
