// tarnwick-cli: the application without a display, for scripts and headless servers.
#include "cli/CliAlerts.h"
#include "platform/EventLoop.h"

#include <CLI/CLI.hpp>
#include <iostream>

int main(int argc, char** argv) {
    tarnwick::EventLoop mainQueue;
    tarnwick::MainQueue::install(&mainQueue);
    tarnwick::cli::installAlertPresenter();

    CLI::App app{"Tarnwick keeps a local drive in two-way sync with your storage server."};
    app.set_version_flag("--version", std::string(TARNWICK_VERSION) + " (" + TARNWICK_BUILD_NUMBER + ")");
    app.require_subcommand(1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    return 0;
}
