#include "cli/TestCommand.h"

#include "cli/AccountResolution.h"
#include "cli/CommandSupport.h"
#include "config/SettingsManager.h"
#include "remote/ConnectionTester.h"

#include <iostream>
#include <memory>

namespace tarnwick::cli {
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The account's settings as the test uses them: host, user name and root without surrounding blanks.
AppGroupConfig testedConfig(const Account& account) {
    auto config = account.config;
    config.host = trimmed(config.host);
    config.username = trimmed(config.username);
    config.rootPath = trimmed(config.rootPath);
    if (config.protocolType == SyncProtocol::sftp && config.rootPath.empty())
        throw UsageError("Root path is required for SFTP");
    return config;
}

RemoteCapabilities runTester(const AppGroupConfig& config) {
    switch (config.protocolType) {
    case SyncProtocol::sftp:
        return ConnectionTester::testSFTP(config);
    case SyncProtocol::ftps:
        return ConnectionTester::testFTPS(config);
    case SyncProtocol::webdav:
        break;
    }
    throw Error(kAppErrorDomain, 3,
                "Testing " + std::string(rawValue(config.protocolType)) +
                    " accounts is not available in this build yet.");
}

void testAccount(const std::string& nameOrId) {
    const auto account = requireAccount(nameOrId);
    const auto config = testedConfig(account);
    RemoteCapabilities capabilities;
    try {
        capabilities = runTester(config);
    } catch (const Error& error) {
        throw Error(error.domain(), error.code(), ConnectionTester::testFailedMessage(error), error);
    }
    SettingsManager::shared().persistRemoteCapabilities(account.id, capabilities);
    std::cout << ConnectionTester::testPassedMessage(config.protocolType, config.rootPath) << "\n";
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
