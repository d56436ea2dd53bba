#pragma once

#include <string>

namespace tarnwick {

// Writes one line to the system log (syslog, ident "Tarnwick"). Never fails towards the caller.
void systemLog(const std::string& message) noexcept;

} // namespace tarnwick
