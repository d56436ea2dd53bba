#include "cli/RemovalCommand.h"

#include "app/LocalDataRemoval.h"
#include "cli/CliServices.h"
#include "cli/CommandExit.h"
#include "cli/MainQueueWait.h"
#include "platform/SingleInstance.h"

#include <iostream>
#include <memory>

namespace tarnwick::cli {
namespace {

constexpr int kExitNotRemoved = 1;

void removeLocalData(int confirmations) {
    if (confirmations < 1) {
        std::cerr << "This unmounts the drive, switches cloud account sync off, and deletes all local cache, "
                     "account data and logs. You can restore from the cloud store afterwards.\n"
                     "Nothing was removed: add --yes to go ahead.\n";
        throw CommandExit(kExitNotRemoved);
    }
    // A running instance owns the drive and would go on syncing into what is being deleted, so the
    // removal refuses while one runs. It holds the instance lock itself until it is done, so neither
    // the tray program nor the daemon starts half-way.
    const auto instance = InstanceServer::claim([](const nlohmann::json&) {
        return nlohmann::json{
            {"error", "Tarnwick is removing its local data; start it again when that is done."}};
    });
    if (!instance) {
        std::cerr << "Tarnwick is running for this user and is using the drive. Quit it first (\"Quit "
                     "Tarnwick\" in its tray menu, or \"systemctl --user stop tarnwick-daemon\" for the "
                     "daemon), then run this command again.\nNothing was removed.\n";
        throw CommandExit(kExitNotRemoved);
    }
    auto& settings = applicationServices().settings();
    // This process runs no drive watcher of its own.
    settings.setLocalDriveHooks(localDriveHooks(
        applicationServices().volume(), [] { return applicationServices().accounts().accounts(); }, nullptr));
    std::cerr << "Checking the drives for files that have not reached the server…\n";
    std::optional<std::optional<Error>> outcome;
    settings.runPreUninstallCleanup(confirmations >= 2, [&](std::optional<Error> error) { outcome = error; });
    runMainQueueUntil([&] { return outcome.has_value(); });
    const auto& error = *outcome;
    if (error && error->code() == kUnsyncedFilesErrorCode && error->domain() == kAppErrorDomain) {
        std::cerr << error->message()
                  << "\nNothing was removed: add --yes a second time to remove them too.\n";
        throw CommandExit(kExitNotRemoved);
    }
    if (error)
        throw *error;
    std::cout << "Done. Local data removed and sync disabled.\n";
}

} // namespace

void registerRemovalCommand(CLI::App& app) {
    auto confirmations = std::make_shared<int>(0);
    auto* command = app.add_subcommand(
        "remove-local-data", "Unmount the drive, switch cloud account sync off and delete all local data");
    command->add_flag("-y,--yes", *confirmations,
                      "Confirm; give it twice to also delete files that have not reached the server");
    command->callback([confirmations] { removeLocalData(*confirmations); });
}

} // namespace tarnwick::cli
