#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// "Version <short>" and " (<build>)" when the build differs from it; a missing value reads "—".
std::string appVersionLine(const std::optional<std::string>& shortVersion,
                           const std::optional<std::string>& buildNumber);
// The line for this build's version and build number.
std::string appVersionLine();

} // namespace tarnwick
