// webdav-transfer: one WebDAV upload, download or recursive listing as a whole process, for
// webdav-compare.sh, which sets it against the curl tool on the same server.
// The server comes from WEBDAV_HOST, WEBDAV_PORT, WEBDAV_USER and WEBDAV_PASSWORD (never an argument).
#include "platform/Error.h"
#include "remote/webdav/WebDAVClient.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

int usage() {
    std::cerr << "usage: webdav-transfer upload LOCAL REMOTE | download REMOTE LOCAL | list ROOT\n";
    return 2;
}

void run(tarnwick::WebDAVClient& client, const std::string& command, int argc, char** argv) {
    if (command == "upload" && argc == 4) {
        client.listRecursive("/"); // the upload's parent chain starts below the listed root
        client.upload(argv[2], argv[3]);
    } else if (command == "download" && argc == 4) {
        client.download(argv[2], argv[3]);
    } else if (command == "list" && argc == 3) {
        const auto listing = client.listRecursive(argv[2]);
        std::size_t files = 0;
        for (const auto& entry : listing.entries)
            files += entry.isDirectory ? 0 : 1;
        std::cout << "entries=" << listing.entries.size() << " files=" << files << "\n";
    } else {
        throw std::invalid_argument("bad arguments");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    try {
        tarnwick::WebDAVClient client;
        client.connect(environment("WEBDAV_HOST"), std::stoll(environment("WEBDAV_PORT")),
                       environment("WEBDAV_USER"), environment("WEBDAV_PASSWORD"));
        run(client, argv[1], argc, argv);
    } catch (const std::invalid_argument&) {
        return usage();
    } catch (const tarnwick::Error& error) {
        std::cerr << "webdav-transfer: " << error.describe() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "webdav-transfer: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
