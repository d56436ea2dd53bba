#pragma once

#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tarnwick::test {

// tests/servers/hostile-ftps-server.py on 127.0.0.1 for one test: explicit TLS with a certificate of
// its own (clients connect without verifying), behaving as its configuration says. The configuration
// can change between two operations; the server ends with this object.
class HostileFTPSServer {
public:
    explicit HostileFTPSServer(const nlohmann::json& configuration);
    ~HostileFTPSServer();
    HostileFTPSServer(const HostileFTPSServer&) = delete;
    HostileFTPSServer& operator=(const HostileFTPSServer&) = delete;

    void configure(const nlohmann::json& configuration);
    std::int64_t port() const noexcept { return port_; }
    // Every command the server received so far, one a line (passwords masked).
    std::string commands() const;

private:
    TemporaryFolder folder_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::int64_t port_ = 0;
};

} // namespace tarnwick::test
