#pragma once

#include "config/AccountManager.h"
#include "securefolder/SecureFolderCrypto.h"

#include <optional>
#include <string>

namespace tarnwick::cli {

// The drive root of the account when it is the one in use (the drive is mounted for it); none for
// another account, whose files the re-encryption refuses to touch.
std::optional<std::filesystem::path> mountedDriveOf(const Account& account);

// Seals the account's secure files on the server under `key` and waits for the end; throws Error with
// the reason when any file failed or the re-encryption could not start. Prints the outcome.
void reencryptAndWait(const Account& account, const AppGroupConfig& config, const SecureFolderKey& key);

// Asks on the terminal; true for "y" or "yes". Without a terminal the answer is no, so scripts say --yes.
bool confirmed(const std::string& question);

} // namespace tarnwick::cli
