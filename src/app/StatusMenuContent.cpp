/*
 * Builds the tray menu's texts and its enable checks from the status model and the accounts,
 * reusing the settings window's percentage rule for the free-space suffix.
 */
#include "app/StatusMenuContent.h"

#include "app/SettingsStatusTexts.h"
#include "config/ProtocolNames.h"
#include "remote/RemoteClientFactory.h"

#include <system_error>

namespace tarnwick {

std::string freeSpaceSuffix(const std::optional<RemoteDiskSpace>& space) {
    if (!space || space->totalBytes < 1)
        return {};
    return " \u2022 " + std::to_string(SettingsStatusTexts::freePercent(*space)) + "% free";
}

std::string statusMenuAccountLine(const std::optional<Account>& account,
                                  const std::optional<RemoteDiskSpace>& space) {
    // With no account: "Active: —" with no protocol tag; with one: "Active: Name [protocol]",
    // followed by " • 42% free" when space is known.
    std::string line = "Active: " + (account ? account->displayName : std::string("\u2014"));
    if (account)
        line += " [" + std::string(protocolDisplayName(account->config.protocolType)) + "]";
    return line + freeSpaceSuffix(space);
}

std::string syncRowLabel(const MenuBarStatusManager& model) {
    if (model.syncPaused())
        return "Sync: Paused";
    const auto& error = model.lastSyncErrorMessage();
    // An empty error string counts as no error and shows "Sync: OK".
    return error && !error->empty() ? *error : "Sync: OK";
}

bool canSyncNow(const MenuBarStatusManager& model, const AccountManager& accounts) {
    // Sync now is offered only when not paused and a current account has passed a connection test,
    // has a host and has a known login name.
    if (model.syncPaused() || !accounts.currentAccountId())
        return false;
    const auto account = accounts.currentAccount();
    return account && account->config.connectionTestCompleted && !account->config.host.empty() &&
           loginNameKnown(account->config);
}

bool driveCanBeOpened(const std::optional<std::filesystem::path>& mountPoint) noexcept {
    std::error_code error;
    // An error from exists() makes the drive count as not openable instead of throwing.
    return mountPoint && std::filesystem::exists(*mountPoint, error);
}

} // namespace tarnwick
