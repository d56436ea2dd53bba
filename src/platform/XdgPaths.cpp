/*
 * Resolves XDG base folders from the environment, falling back to a folder under HOME, and appends
 * the application folder name. createPrivateFolder makes a folder and sets its mode.
 */
#include "platform/XdgPaths.h"

#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace tarnwick::xdg {
namespace {

std::optional<std::filesystem::path> fromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    // The XDG rules say relative values are invalid and must be ignored.
    if (value != nullptr && value[0] == '/')
        return std::filesystem::path(value);
    return std::nullopt;
}

// With XDG_CONFIG_HOME unset and HOME set to /home/a this gives /home/a/.config, and configFolder
// then adds Tarnwick.
std::optional<std::filesystem::path> baseFolder(const char* variable, const char* homeRelative) {
    if (auto explicitFolder = fromEnvironment(variable))
        return explicitFolder;
    if (auto home = homeFolder())
        return *home / homeRelative;
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> homeFolder() noexcept {
    const char* home = std::getenv("HOME");
    // Unlike the XDG variables, HOME need not be absolute; only an unset or empty value gives
    // none.
    if (home == nullptr || home[0] == '\0')
        return std::nullopt;
    return std::filesystem::path(home);
}

std::optional<std::filesystem::path> configHome() noexcept {
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dataFolder() noexcept {
    auto base = baseFolder("XDG_DATA_HOME", ".local/share");
    if (!base)
        return std::nullopt;
    return *base / "Tarnwick";
}

std::optional<std::filesystem::path> configFolder() noexcept {
    auto base = configHome();
    if (!base)
        return std::nullopt;
    return *base / "Tarnwick";
}

void createPrivateFolder(const std::filesystem::path& folder, unsigned mode) noexcept {
    std::error_code ignored;
    const bool created = std::filesystem::create_directories(folder, ignored);
    // chmod also runs on a folder that already existed, so one made earlier with wider permissions
    // is narrowed; failures of either step are ignored.
    if (created || std::filesystem::is_directory(folder, ignored))
        ::chmod(folder.c_str(), mode);
}

} // namespace tarnwick::xdg
