/*
 * Helpers for the vault reencrypt command. mountedDriveOf mounts the drive, but only for the
 * account in use. reencryptAndWait starts the server-side re-encryption with a completion callback
 * and spins the main queue until that callback has stored an outcome. confirmed asks a yes/no
 * question on the terminal.
 */
#include "cli/SecureFolderReencrypting.h"

#include "cli/CliServices.h"
#include "cli/DriveCommands.h"
#include "cli/MainQueueWait.h"

#include <iostream>
#include <unistd.h>

namespace tarnwick::cli {

std::optional<std::filesystem::path> mountedDriveOf(const Account& account) {
    auto& services = applicationServices();
    if (services.accounts().currentAccountId() != account.id)
        return std::nullopt;
    return mountDriveAndWait(services.volume());
}

void reencryptAndWait(const Account& account, const AppGroupConfig& config, const SecureFolderKey& key) {
    auto& services = applicationServices();
    // The check mounts the drive as a side effect, and it is true only for the account in use.
    const bool isCurrentAccount = mountedDriveOf(account).has_value();
    std::optional<std::pair<bool, std::optional<std::string>>> outcome;
    services.secureFolderReencryption().reencryptSecureFolder(
        account.id, config, key, isCurrentAccount, [&](bool success, std::optional<std::string> message) {
            outcome.emplace(success, std::move(message));
        });
    // The completion callback is delivered through the main queue, so the wait must keep running
    // it; outcome is set by the callback before the loop stops.
    runMainQueueUntil([&] { return outcome.has_value(); });
    if (!outcome->first)
        throw Error(kAppErrorDomain, 1, outcome->second.value_or("Re-encrypt failed"));
    std::cout << "Re-encrypted the secure folder of \"" << account.displayName << "\" on the server.\n";
}

bool confirmed(const std::string& question) {
    // With no terminal on standard input no answer can be read, so the question is not even shown
    // and the answer is no.
    if (::isatty(STDIN_FILENO) != 1)
        return false;
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    // Anything else is no, including an empty line, "Yes" or end of input.
    return answer == "y" || answer == "Y" || answer == "yes";
}

} // namespace tarnwick::cli
