// One SFTP operation through SFTPClient, for whole-process comparisons (time, peak memory).
//   sftp-transfer upload LOCAL REMOTE | download REMOTE LOCAL | list ROOT
// The server comes from TARNWICK_BENCH_HOST, _PORT, _USER and _PASSWORD; host keys are trusted on
// first use in TARNWICK_BENCH_KNOWN_HOSTS.
#include "platform/Error.h"
#include "remote/sftp/SFTPClient.h"
#include "remote/sftp/SshLibrary.h"

#include <cstdlib>
#include <iostream>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

int run(int argc, char** argv) {
    const std::string operation = argc > 1 ? argv[1] : "";
    if (!((operation == "upload" || operation == "download") && argc == 4) &&
        !(operation == "list" && argc == 3)) {
        std::cerr << "usage: sftp-transfer upload LOCAL REMOTE | download REMOTE LOCAL | list ROOT\n";
        return 2;
    }
    tarnwick::SFTPClient client(tarnwick::RemoteCapabilities{}, environment("TARNWICK_BENCH_KNOWN_HOSTS"));
    client.connect(environment("TARNWICK_BENCH_HOST"), std::stoll(environment("TARNWICK_BENCH_PORT")),
                   environment("TARNWICK_BENCH_USER"), environment("TARNWICK_BENCH_PASSWORD"));
    if (operation == "upload")
        client.upload(argv[2], argv[3]);
    else if (operation == "download")
        client.download(argv[2], argv[3]);
    else
        std::cout << client.listRecursive(argv[2]).entries.size() << " entries\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        tarnwick::initializeSshLibrary();
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "sftp-transfer: " << error.what() << "\n";
        return 1;
    }
}
