#include "cli/TestCommand.h"

#include "cli/AccountResolution.h"
#include "cli/CommandSupport.h"
#include "cli/WebDAVConnectionTest.h"
#include "config/Enumerations.h"

#include <map>
#include <memory>

namespace tarnwick::cli {
namespace {

// One runner per protocol: each prints its result line and stores what the test found.
using ConnectionTestRunner = void (*)(const Account&);

const std::map<SyncProtocol, ConnectionTestRunner>& connectionTestRunners() {
    static const std::map<SyncProtocol, ConnectionTestRunner> runners = {
        {SyncProtocol::webdav, runWebDAVConnectionTest},
    };
    return runners;
}

void testAccount(const std::string& name) {
    const Account account = requireAccount(name);
    const auto runner = connectionTestRunners().find(account.config.protocolType);
    if (runner == connectionTestRunners().end())
        throw UsageError("Testing " + std::string(rawValue(account.config.protocolType)) +
                         " accounts is not available in this build.");
    runner->second(account);
}

} // namespace

void registerTestCommands(CLI::App& app) {
    auto name = std::make_shared<std::string>();
    auto* test =
        app.add_subcommand("test", "Log in, list the root folder and record what the server supports");
    test->add_option("account", *name, "Account identifier or name (default: the account in use)");
    test->callback([name] { testAccount(*name); });
}

} // namespace tarnwick::cli
