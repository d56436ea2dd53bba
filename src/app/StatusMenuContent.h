#pragma once

#include "app/MenuBarStatusManager.h"
#include "config/AccountManager.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

// What the status menu shows, derived from the status model and the accounts; the tray only displays it.

// "Active: <name> [<protocol>]" and the free-space suffix; "Active: —" without an account.
std::string statusMenuAccountLine(const std::optional<Account>& account,
                                  const std::optional<RemoteDiskSpace>& space);
// " • <n>% free", or empty without figures or with a total below one byte. A server reporting more
// used than total bytes gives a negative figure.
std::string freeSpaceSuffix(const std::optional<RemoteDiskSpace>& space);

// "Sync: Paused" while paused; otherwise the last error message when there is one, else "Sync: OK".
std::string syncRowLabel(const MenuBarStatusManager& model);

// A user may start a sync: not paused, and the current account has passed its connection test and has
// a host and a user name.
bool canSyncNow(const MenuBarStatusManager& model, const AccountManager& accounts);

// The drive can be opened: it is mounted and its folder exists.
bool driveCanBeOpened(const std::optional<std::filesystem::path>& mountPoint) noexcept;

} // namespace tarnwick
