/*
 * Installs a presenter that prints each disk-full alert's title and text as one line on standard
 * error.
 */
#include "cli/CliAlerts.h"

#include "sync/SyncDiskFullAlert.h"

#include <iostream>

namespace tarnwick::cli {

void installAlertPresenter() {
    SyncDiskFullAlert::setPresenter(
        [](const StorageAlert& alert) { std::cerr << alert.title << ": " << alert.text << std::endl; });
}

} // namespace tarnwick::cli
