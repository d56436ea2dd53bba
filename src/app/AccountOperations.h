#pragma once

#include "config/AccountManager.h"
#include "config/SettingsManager.h"
#include "platform/Error.h"
#include "remote/ConnectionTester.h"

#include <optional>
#include <string>

namespace tarnwick {

// Bad input from the user (an unknown account name, a taken name, the last account): nothing changed.
// Front ends show the message; the CLI exits with its "bad input" status.
class InvalidInputError : public Error {
public:
    explicit InvalidInputError(std::string message) : Error(kAppErrorDomain, 2, std::move(message)) {}
};

// The account rules every front end shares: finding accounts by name or identifier, adding, putting in
// use, renaming, removing, saving edits and testing a connection. Main thread.
class AccountOperations {
public:
    AccountOperations(AccountManager& accounts, SettingsManager& settings)
        : accounts_(accounts), settings_(settings) {}

    // The account named by identifier (either letter case) or display name; none when nothing matches.
    std::optional<Account> find(const std::string& nameOrId) const;
    // As find(), or the account in use for an empty text; throws InvalidInputError when there is none.
    Account require(const std::string& nameOrIdOrEmpty) const;

    // Adds an account with a fresh configuration under `name`, or the next free "Account N" when it is
    // empty. Throws InvalidInputError when the name is taken.
    Account add(const std::string& name);
    // Puts the account in use. Its journal stays: it belongs to the account's own drive and connection,
    // so it is the true history of the next run of this account.
    void use(const Uuid& id);
    // Saves an edited configuration and optionally a new name (empty or taken: InvalidInputError).
    Account save(const Uuid& id, const AppGroupConfig& config, const std::optional<std::string>& newName);
    // Removes the account and its secure-folder keys; the last account cannot be removed.
    void remove(const Uuid& id);

    // The configuration as a connection test uses it: host, user name and root without surrounding
    // blanks. Throws InvalidInputError("Root path is required for SFTP") for an SFTP account without root.
    static AppGroupConfig preparedForTest(AppGroupConfig config);
    // Runs the connection test for the configuration's protocol and returns what the server can do,
    // with notes on how it logged in; throws Error with the failed message. Blocking: a window calls
    // it off the main thread.
    static ConnectionTester::ConnectionTestResult
    testConnection(const AppGroupConfig& prepared,
                   const ConnectionTester::ConnectionTestOptions& options = {});
    // Tests and, when the test passed, records the capabilities (main thread, blocking). Returns the
    // passed message and its notes; throws Error with the failed message.
    std::string testAndRecord(const Uuid& id, const ConnectionTester::ConnectionTestOptions& options = {});

private:
    std::string nextFreeAccountName() const;
    Account requireId(const Uuid& id) const;

    AccountManager& accounts_;
    SettingsManager& settings_;
};

} // namespace tarnwick
