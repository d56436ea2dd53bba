#pragma once

#include "support/TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::test {

// The Apache WebDAV server that tests/servers/apache-webdav.sh started for this run.
struct ApacheWebDAV {
    std::string host;
    std::int64_t port = 0;     // https
    std::int64_t httpPort = 0; // plain http, always 80
    std::string user;
    std::string password;
    std::filesystem::path root; // the DAV root on disk
    std::filesystem::path caFile;
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
    std::filesystem::path errorLog;
};

// None when the server is not running (the caller fails the test: the suite must not pass without it).
std::optional<ApacheWebDAV> apacheWebDAV();

// A unique folder name for one test, so parallel tests share the server without meeting.
std::string uniqueFolderName(const std::string& stem);

} // namespace tarnwick::test
