// tarnwick-cli: the application without a display, for scripts and headless servers.
#include "app/AccountOperations.h"
#include "cli/AccountsCommands.h"
#include "cli/CliAlerts.h"
#include "cli/CliServices.h"
#include "cli/CloudCommands.h"
#include "cli/CommandExit.h"
#include "cli/CommandSupport.h"
#include "cli/DaemonCommands.h"
#include "cli/DriveCommands.h"
#include "cli/RemovalCommand.h"
#include "cli/SettingsCommands.h"
#include "cli/SyncCommand.h"
#include "cli/TestCommand.h"
#include "cli/UpdateCommands.h"
#include "cli/VaultCommands.h"
#include "platform/Error.h"
#include "platform/EventLoop.h"
#include "platform/LogText.h"
#include "remote/sftp/SshLibrary.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace {
// Exit statuses: 1 for a failed command, 2 for bad command-line input.
constexpr int kExitFailure = 1;
constexpr int kExitBadInput = 2;
} // namespace

int main(int argc, char** argv) {
    tarnwick::initializeSshLibrary(); // before any thread exists
    tarnwick::EventLoop mainQueue;
    // Commands wait by spinning this loop; it lives in main's frame, so it outlasts every command.
    tarnwick::MainQueue::install(&mainQueue);
    tarnwick::cli::installAlertPresenter();
    // Constructed after the main queue is installed and destroyed before it, in reverse order at
    // the end of main.
    const tarnwick::cli::ApplicationServicesScope services;

    CLI::App app{"Tarnwick keeps a local drive in two-way sync with your storage server."};
    app.set_version_flag("--version", std::string(TARNWICK_VERSION) + " (" + TARNWICK_BUILD_NUMBER + ")");
    // Running the program with no subcommand is a parse error, which exits with status 2.
    app.require_subcommand(1);
    tarnwick::cli::registerAccountsCommands(app);
    tarnwick::cli::registerDefaultsCommands(app);
    tarnwick::cli::registerLogCommands(app);
    tarnwick::cli::registerSyncCommand(app);
    tarnwick::cli::registerDriveCommands(app);
    tarnwick::cli::registerVaultCommands(app);
    tarnwick::cli::registerTestCommand(app);
    tarnwick::cli::registerDaemonCommands(app);
    tarnwick::cli::registerCloudCommands(app);
    tarnwick::cli::registerUpdateCommands(app);
    tarnwick::cli::registerRemovalCommand(app);

    try {
        // Parsing runs the chosen subcommand's callback, so command failures surface as exceptions
        // from this call.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints help, version or the parse error; help and version give 0, and every
        // other parse error becomes 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : kExitBadInput;
    } catch (const tarnwick::cli::CommandExit& exit) {
        // Lets a command pick its own status, e.g. 10 from update check.
        return exit.status();
    } catch (const tarnwick::cli::UsageError& error) {
        // The input-error handlers come before the general Error handler, so input mistakes exit
        // with 2 rather than 1.
        std::cerr << "tarnwick-cli: " << error.what() << "\n";
        return kExitBadInput;
    } catch (const tarnwick::InvalidInputError& error) {
        std::cerr << "tarnwick-cli: " << error.message() << "\n";
        return kExitBadInput;
    } catch (const tarnwick::Error& error) {
        // A failed run's message may quote the server.
        std::cerr << "tarnwick-cli: " << tarnwick::escapedForTerminal(error.message()) << "\n";
        return kExitFailure;
    }
    return 0;
}
