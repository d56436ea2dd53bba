#include "cli/TestCommand.h"

#include "cli/AccountResolution.h"
#include "cli/CommandSupport.h"
#include "config/SettingsManager.h"
#include "platform/Error.h"
#include "remote/ConnectionTester.h"

#include <functional>
#include <iostream>
#include <map>
#include <memory>

namespace tarnwick::cli {
namespace {

std::string trimmedText(const std::string& text) {
    constexpr const char* kWhiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

struct ProtocolTest {
    std::string label;
    // How an empty root reads in the success line.
    std::string emptyRootText;
    std::function<RemoteCapabilities(const AppGroupConfig&)> run;
};

// One entry per protocol whose connection test is built.
const std::map<SyncProtocol, ProtocolTest>& protocolTests() {
    static const std::map<SyncProtocol, ProtocolTest> tests = {
        {SyncProtocol::ftps, {"FTPS", "(login directory)", ConnectionTester::testFTPS}},
    };
    return tests;
}

// The form's values as the test takes them: host, user name and root trimmed.
AppGroupConfig testedConfig(AppGroupConfig config) {
    config.host = trimmedText(config.host);
    config.username = trimmedText(config.username);
    config.rootPath = trimmedText(config.rootPath);
    return config;
}

void runTest(const std::string& nameOrId) {
    const Account account = requireAccount(nameOrId);
    const AppGroupConfig config = testedConfig(account.config);
    if (config.protocolType == SyncProtocol::sftp && config.rootPath.empty())
        throw UsageError("Root path is required for SFTP");
    const auto test = protocolTests().find(config.protocolType);
    if (test == protocolTests().end())
        throw UsageError("Testing " + std::string(rawValue(config.protocolType)) +
                         " accounts is not available in this build.");
    RemoteCapabilities capabilities;
    try {
        capabilities = test->second.run(config);
    } catch (const Error& error) {
        throw Error(error.domain(), error.code(), "✗ " + error.message());
    }
    SettingsManager::shared().persistRemoteCapabilities(account.id, capabilities);
    const std::string root = config.rootPath.empty() ? test->second.emptyRootText : config.rootPath;
    std::cout << "✓ " << test->second.label << " OK: logged in and listed “" << root << "”.\n";
}

} // namespace

void registerTestCommand(CLI::App& app) {
    auto account = std::make_shared<std::string>();
    auto* test =
        app.add_subcommand("test", "Test an account's connection and record what its server supports");
    test->add_option("account", *account, "Account name or identifier (default: the account in use)");
    test->callback([account] { runTest(*account); });
}

} // namespace tarnwick::cli
