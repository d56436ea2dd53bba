#pragma once

#include <string>

namespace tarnwick::FPLog {

// Appends "<UTC ISO 8601 time> <message>\n" to fp_debug.log in the data folder while the user-defaults
// key "Tarnwick.debugLogging" is true; every 25th write trims the file to its last 500 lines.
// Any thread may call; never fails towards the caller.
void write(const std::string& message) noexcept;

// The debug log window's text: "App support: <folder>\n---\n" and the log (or a placeholder).
std::string read() noexcept;

// Deletes the log file and restarts the trim counter.
void clear() noexcept;

// True while debug logging is switched on.
bool isEnabled() noexcept;

} // namespace tarnwick::FPLog
