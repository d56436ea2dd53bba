#include "cli/TestCommand.h"

#include "cli/AccountResolution.h"
#include "cli/CliServices.h"

#include <iostream>
#include <memory>

namespace tarnwick::cli {
namespace {

void testAccount(const std::string& nameOrId) {
    const auto account = requireAccount(nameOrId);
    std::cout << applicationServices().accountOperations().testAndRecord(account.id) << "\n";
}

} // namespace

void registerTestCommand(CLI::App& app) {
    auto account = std::make_shared<std::string>();
    auto* test =
        app.add_subcommand("test", "Test an account's connection and record what its server supports");
    test->add_option("account", *account, "Account identifier or name (default: the account in use)");
    test->callback([account] { testAccount(*account); });
}

} // namespace tarnwick::cli
