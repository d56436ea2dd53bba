// ftps-transfer: one FTPSViaCurlClient operation as a process, for whole-process benchmarks.
//   ftps-transfer HOST PORT USER explicit|implicit STRATEGY upload LOCAL REMOTE
//   ftps-transfer HOST PORT USER explicit|implicit STRATEGY download REMOTE LOCAL
//   ftps-transfer HOST PORT USER explicit|implicit STRATEGY list ROOT
// The password is the first line of standard input. Prints what was done and how many curl runs
// (one login each) it took.
#include "config/Enumerations.h"
#include "platform/Error.h"
#include "remote/ftps/FTPSViaCurlClient.h"

#include <atomic>
#include <iostream>

using namespace tarnwick;

namespace {

std::atomic<int> curlRuns{0};

ChildProcessResult countingLauncher(const ChildProcessRequest& request) {
    ++curlRuns;
    return runChildProcess(request);
}

int run(const std::vector<std::string>& arguments, const std::string& password) {
    const auto strategy = ftpsListStrategyFromRaw(arguments[4]).value_or(FTPSListStrategy::unknown);
    const auto mode = arguments[3] == "implicit" ? FTPSMode::implicitTLS : FTPSMode::explicitTLS;
    RemoteCapabilities capabilities;
    capabilities.ftpsListStrategy = strategy;
    FTPSViaCurlClient client(true, mode, capabilities, countingLauncher);
    client.connect(arguments[0], std::stoll(arguments[1]), arguments[2], password);
    const std::string& command = arguments[5];
    if (command == "upload" && arguments.size() == 8)
        client.upload(arguments[6], arguments[7]);
    else if (command == "download" && arguments.size() == 8)
        client.download(arguments[6], arguments[7]);
    else if (command == "list" && arguments.size() == 7) {
        const auto listing = client.listRecursive(arguments[6]);
        std::size_t folders = 0;
        for (const auto& entry : listing.entries)
            folders += entry.isDirectory ? 1 : 0;
        std::cout << "entries=" << listing.entries.size() << " folders=" << folders << " ";
    } else {
        std::cerr
            << "usage: ftps-transfer HOST PORT USER explicit|implicit STRATEGY upload|download|list ...\n";
        return 2;
    }
    std::cout << "curl_runs=" << curlRuns << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() < 7) {
        std::cerr
            << "usage: ftps-transfer HOST PORT USER explicit|implicit STRATEGY upload|download|list ...\n";
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    try {
        return run(arguments, password);
    } catch (const Error& error) {
        std::cerr << "ftps-transfer: " << error.message() << "\n";
        return 1;
    }
}
