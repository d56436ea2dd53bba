/*
 * Registers the cloud subcommands, which read and change the settings manager's cloud-store
 * mirroring of accounts and print the outcome. status shows the store folder, the mirroring switch
 * and the stored accounts. sync runs the settings manager's exchange and maps its outcome to one
 * sentence. on switches mirroring on and exchanges at once; off only switches it off.
 */
#include "cli/CloudCommands.h"

#include "cli/AccountPresentation.h"
#include "config/SettingsManager.h"
#include "platform/ReferenceDate.h"

#include <ctime>
#include <iostream>

namespace tarnwick::cli {
namespace {

std::string localTimeText(double referenceSeconds) {
    // Payload times count from the reference date, so they are turned into Unix seconds before
    // local formatting; localtime_r keeps the conversion off shared static state.
    const auto unixSeconds = static_cast<std::time_t>(unixSecondsFromReference(referenceSeconds));
    std::tm local{};
    ::localtime_r(&unixSeconds, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

void printStatus() {
    auto& settings = SettingsManager::shared();
    std::cout << "Cloud store folder: " << settings.iCloud().folder().string() << "\n"
              << "Sync accounts through the cloud store: "
              << (settings.syncCredentialsWithiCloud() ? "on" : "off") << "\n";
    const auto payload = settings.loadFromiCloud();
    // Without a payload the store is reported as empty and no account lines are printed.
    if (!payload) {
        std::cout << "The cloud store holds no accounts yet.\n";
        return;
    }
    std::cout << "Cloud copy written: " << localTimeText(payload->lastModified) << "\n";
    // The stored currentAccountId decides which line is flagged as the account in use.
    for (const auto& account : payload->accounts)
        std::cout << accountSummaryLine(account, payload->currentAccountId == account.id.text()) << "\n";
}

std::string outcomeText(CloudExchangeOutcome outcome) {
    switch (outcome) {
    case CloudExchangeOutcome::mirroringOff:
        return "Syncing accounts through the cloud store is off; \"tarnwick-cli cloud on\" switches it on.";
    case CloudExchangeOutcome::nothingToRestore:
        return "There were no accounts in the cloud store to restore.";
    case CloudExchangeOutcome::restored:
        return "Accounts restored from the cloud store after cleanup.";
    case CloudExchangeOutcome::pushedFirstCopy:
        return "Accounts copied to the cloud store.";
    case CloudExchangeOutcome::pulledNewer:
        return "Accounts updated from the cloud store (newer).";
    case CloudExchangeOutcome::pushedLocalNewer:
        return "Accounts pushed to the cloud store (local newer).";
    case CloudExchangeOutcome::unchanged:
        return "Accounts are the same here and in the cloud store.";
    }
    // Reached only for a value outside the listed enumerators, which prints an empty line.
    return {};
}

void exchange() {
    std::cout << outcomeText(SettingsManager::shared().loadAndSyncFromiCloudIfNeeded()) << "\n";
}

void switchOn() {
    auto& settings = SettingsManager::shared();
    settings.setSyncCredentialsWithiCloud(true);
    std::cout << "Accounts, with their passwords, are now copied to " << settings.iCloud().folder().string()
              << " (files readable only by you). Anyone who can read that folder or the service that syncs it"
                 " can reach your servers: keep it private.\n";
    // Exchanging right away either writes the first copy or takes a newer one, without a separate
    // sync command.
    exchange();
}

void switchOff() {
    SettingsManager::shared().setSyncCredentialsWithiCloud(false);
    std::cout << "Accounts are no longer synced through the cloud store; the copy there is left as it is.\n";
}

} // namespace

void registerCloudCommands(CLI::App& app) {
    auto* cloud =
        app.add_subcommand("cloud", "Sync accounts with your other computers through the cloud store");
    // Exactly one of the four subcommands must follow, so a bare "cloud" is a usage error.
    cloud->require_subcommand(1);
    cloud->add_subcommand("status", "Show the cloud store's copy of the accounts (passwords hidden)")
        ->callback(printStatus);
    cloud->add_subcommand("sync", "Exchange accounts with the cloud store: the newer copy wins")
        ->callback(exchange);
    cloud->add_subcommand("on", "Sync accounts, passwords included, through the cloud store")
        ->callback(switchOn);
    cloud->add_subcommand("off", "Stop syncing accounts through the cloud store")->callback(switchOff);
}

} // namespace tarnwick::cli
