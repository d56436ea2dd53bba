/*
 * Carries out account commands over the AccountManager and SettingsManager it is handed. Lookups
 * turn a text or identifier into an Account. The add, use, save and remove calls check their input
 * and throw InvalidInputError before they change anything. Names are kept unique by looking them
 * up through find() before adding or renaming. Connection testing runs from preparedForTest(),
 * which trims the configuration, through testConnection(), which picks the tester by protocol, to
 * testAndRecord(), which stores the capabilities found.
 */
#include "app/AccountOperations.h"

#include "platform/TextTrim.h"
#include "remote/ConnectionTester.h"
#include "securefolder/SecureFolderKeyManager.h"

namespace tarnwick {
std::optional<Account> AccountOperations::find(const std::string& nameOrId) const {
    // The identifier is tried first, so a text that parses as an account's identifier finds that
    // account even if another account shows it as its display name. A parsed identifier with no
    // account falls through to the name search.
    if (const auto id = Uuid::parse(nameOrId))
        if (auto found = accounts_.account(*id))
            return found;
    // The first account in list order with an exactly equal display name wins; there is no
    // trimming or case folding.
    for (const auto& account : accounts_.accounts())
        if (account.displayName == nameOrId)
            return account;
    return std::nullopt;
}

Account AccountOperations::require(const std::string& nameOrIdOrEmpty) const {
    if (nameOrIdOrEmpty.empty()) {
        if (auto current = accounts_.currentAccount())
            return *current;
        throw InvalidInputError(
            "No account is in use; name one, or add one with \"tarnwick-cli accounts add\".");
    }
    if (auto account = find(nameOrIdOrEmpty))
        return *account;
    throw InvalidInputError("No account is called \"" + nameOrIdOrEmpty + "\".");
}

Account AccountOperations::requireId(const Uuid& id) const {
    if (auto account = accounts_.account(id))
        return *account;
    throw InvalidInputError("No account has the identifier " + id.text() + ".");
}

// "Account N" with N one more than the number of accounts, moved on until the name is free.
std::string AccountOperations::nextFreeAccountName() const {
    // Example: with two accounts named "Account 1" and "Account 3", the search starts at 3, finds
    // that name taken and returns "Account 4".
    for (size_t number = accounts_.accounts().size() + 1;; ++number) {
        const auto name = "Account " + std::to_string(number);
        if (!find(name))
            return name;
    }
}

Account AccountOperations::add(const std::string& name) {
    // An empty name skips the check because nextFreeAccountName() only returns a name that find()
    // does not match.
    if (!name.empty() && find(name))
        throw InvalidInputError("An account called \"" + name + "\" exists already.");
    const Account account{Uuid::generate(), name.empty() ? nextFreeAccountName() : name,
                          AccountManager::newAccountConfiguration()};
    accounts_.addAccount(account);
    return account;
}

void AccountOperations::use(const Uuid& id) {
    // Called only for its throw, so an unknown identifier never becomes the current account.
    requireId(id);
    accounts_.setCurrentAccount(id);
}

Account AccountOperations::save(const Uuid& id, const AppGroupConfig& config,
                                const std::optional<std::string>& newName) {
    const auto account = requireId(id);
    if (newName && newName->empty())
        throw InvalidInputError("The account name cannot be empty.");
    // Keeping the account's own name is allowed; without the comparison the account would find
    // itself and be refused.
    if (newName && *newName != account.displayName && find(*newName))
        throw InvalidInputError("An account called \"" + *newName + "\" exists already.");
    settings_.save(id, config, newName);
    // Read back after saving, so the caller gets the name and configuration as stored.
    return requireId(id);
}

void AccountOperations::remove(const Uuid& id) {
    requireId(id);
    // With fewer than two accounts the one left is the last, so removal is refused before any key
    // is deleted.
    if (accounts_.accounts().size() < 2)
        throw InvalidInputError("The last account cannot be removed.");
    // Keys go first; if removeKey throws, the account stays listed.
    SecureFolderKeyManager::removeKey(id);
    accounts_.removeAccount(id);
}

AppGroupConfig AccountOperations::preparedForTest(AppGroupConfig config) {
    config.host = trimmed(config.host);
    config.username = trimmed(config.username);
    config.rootPath = trimmed(config.rootPath);
    // Checked after trimming, so a root made only of blanks also counts as missing.
    if (config.protocolType == SyncProtocol::sftp && config.rootPath.empty())
        throw InvalidInputError("Root path is required for SFTP");
    return config;
}

ConnectionTester::ConnectionTestResult
AccountOperations::testConnection(const AppGroupConfig& prepared,
                                  const ConnectionTester::ConnectionTestOptions& options) {
    try {
        switch (prepared.protocolType) {
        case SyncProtocol::sftp:
            return ConnectionTester::testSFTPWithNotes(prepared, options);
        case SyncProtocol::webdav:
            // The WebDAV and FTPS testers give capabilities only, so their notes are empty.
            return {ConnectionTester::testWebDAV(prepared), {}};
        case SyncProtocol::ftps:
            return {ConnectionTester::testFTPS(prepared), {}};
        }
    } catch (const Error& error) {
        // Domain and code are kept and the caught error is passed along; only the message is
        // replaced by the tester's failure text.
        throw Error(error.domain(), error.code(), ConnectionTester::testFailedMessage(error), error);
    }
    // Reached only for a protocol value outside the three cases, since each case returns.
    throw InvalidInputError("Unknown protocol.");
}

std::string AccountOperations::testAndRecord(const Uuid& id,
                                             const ConnectionTester::ConnectionTestOptions& options) {
    const auto config = preparedForTest(requireId(id).config);
    const auto result = testConnection(config, options);
    // Reached only when the test did not throw, so a failed test records nothing.
    settings_.persistRemoteCapabilities(id, result.capabilities);
    return ConnectionTester::testPassedMessage(config.protocolType, config.rootPath, result.notes);
}

} // namespace tarnwick
