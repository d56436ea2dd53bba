/*
 * Registers update check. It builds an update controller on the main queue, starts a check and
 * spins the queue until the controller reports a change of menu state. It then prints the menu
 * title and any download address and maps the state to an exit status through CommandExit.
 */
#include "cli/UpdateCommands.h"

#include "app/AppUpdateController.h"
#include "cli/CommandExit.h"
#include "cli/MainQueueWait.h"

#include <iostream>

namespace tarnwick::cli {
namespace {

constexpr int kExitUpdateOffered = 10;
constexpr int kExitServerUnavailable = 1;

void checkForUpdate() {
    AppUpdateController controller({MainQueue::shared(), UserDefaults::standard(), nullptr});
    bool answered = false;
    // Any menu state change ends the wait, so the state read afterwards may still be checking.
    controller.setOnMenuStateDidChange([&] { answered = true; });
    controller.checkNow();
    runMainQueueUntil([&] { return answered; });
    std::cout << controller.menuTitle() << "\n";
    if (const auto& address = controller.pendingDownloadURL())
        std::cout << "Download: " << *address << "\n";
    using Kind = AppUpdateController::MenuState::Kind;
    // updateAvailable and serverUnavailable leave by throwing CommandExit, whose status main
    // returns; upToDate and checking return normally, giving status 0.
    switch (controller.menuState().kind) {
    case Kind::updateAvailable:
        throw CommandExit(kExitUpdateOffered);
    case Kind::serverUnavailable:
        throw CommandExit(kExitServerUnavailable);
    case Kind::upToDate:
    case Kind::checking:
        return;
    }
}

} // namespace

void registerUpdateCommands(CLI::App& app) {
    auto* update = app.add_subcommand("update", "Look for a newer version of Tarnwick");
    update->require_subcommand(1);
    update->add_subcommand("check", "Check the update feed now and print the result")
        ->callback(checkForUpdate);
}

} // namespace tarnwick::cli
