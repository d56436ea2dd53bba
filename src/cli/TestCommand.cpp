/*
 * Registers test: resolves an account by identifier or name, runs its connection test through the
 * account operations with the host-key option, and prints the text that the test returns.
 */
#include "cli/TestCommand.h"

#include "cli/AccountResolution.h"
#include "cli/CliServices.h"

#include <iostream>
#include <memory>

namespace tarnwick::cli {
namespace {

void testAccount(const std::string& nameOrId, bool acceptNewHostKey) {
    // An omitted argument leaves the string empty, and requireAccount receives it as is.
    const auto account = requireAccount(nameOrId);
    ConnectionTester::ConnectionTestOptions options;
    options.acceptNewHostKey = acceptNewHostKey;
    std::cout << applicationServices().accountOperations().testAndRecord(account.id, options) << "\n";
}

} // namespace

void registerTestCommand(CLI::App& app) {
    // Shared with the callback so the parsed value outlives this function.
    auto account = std::make_shared<std::string>();
    auto* test =
        app.add_subcommand("test", "Test an account's connection and record what its server supports");
    test->add_option("account", *account, "Account identifier or name (default: the account in use)");
    auto acceptNewHostKey = std::make_shared<bool>(false);
    test->add_flag("--accept-new-host-key", *acceptNewHostKey,
                   "SFTP: record the server's new host key in place of the one on record (check its "
                   "fingerprint with the server's administrator first)");
    test->callback([account, acceptNewHostKey] { testAccount(*account, *acceptNewHostKey); });
}

} // namespace tarnwick::cli
