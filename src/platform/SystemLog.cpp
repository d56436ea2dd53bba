/*
 * Logs each message at notice level, opening syslog once per process with the process id attached.
 */
#include "platform/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace tarnwick {

void systemLog(const std::string& message) noexcept {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("Tarnwick", LOG_PID, LOG_USER); });
    ::syslog(LOG_NOTICE, "%s", message.c_str());
}

} // namespace tarnwick
