/*
 * Finds the data folder through the XDG helpers and creates it owner-only when one is known.
 */
#include "config/AppPaths.h"

#include "platform/XdgPaths.h"

namespace tarnwick::AppPaths {

std::optional<std::filesystem::path> applicationSupportBaseURL() noexcept {
    return xdg::dataFolder();
}

void ensureBaseDirectoryExists() noexcept {
    if (const auto folder = applicationSupportBaseURL())
        xdg::createPrivateFolder(*folder, 0700);
}

} // namespace tarnwick::AppPaths
