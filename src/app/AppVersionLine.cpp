/*
 * Builds the version text shown to the user from a short version and a build number, and a menu
 * title that reads the built version as up to date.
 */
#include "app/AppVersionLine.h"

#include "app/UpdateMenuItemSource.h"

namespace tarnwick {

std::string appVersionLine(const std::optional<std::string>& shortVersion,
                           const std::optional<std::string>& buildNumber) {
    const std::string dash = "\u2014";
    const std::string version = shortVersion.value_or(dash);
    const std::string build = buildNumber.value_or(dash);
    std::string line = "Version " + version;
    // Example: "1.2" with build "57" gives "Version 1.2 (57)"; with both missing the two dashes
    // are equal, giving "Version —".
    if (build != version)
        line += " (" + build + ")";
    return line;
}

std::string appVersionLine() {
    return appVersionLine(std::string(TARNWICK_VERSION), std::string(TARNWICK_BUILD_NUMBER));
}

std::string checkingUpdateMenuTitle() {
    return "v" + std::string(TARNWICK_VERSION) + " is up to date.";
}

} // namespace tarnwick
