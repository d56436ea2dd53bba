/*
 * Runs the Python FTPS test server as a child process for a single test and stops it when the
 * object is destroyed. The constructor writes the JSON configuration into its temporary folder and
 * creates a self-signed certificate with openssl. It then forks python3 with the script,
 * configuration, certificate and key paths, and learns the port from the first line the child
 * prints, "PORT n". configure rewrites the JSON between operations, and commands reads the log the
 * server keeps.
 */
#include "HostileFTPSServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

const std::string kScript = std::string(TARNWICK_SOURCE_DIR) + "/tests/servers/hostile-ftps-server.py";

// std::system returns non-zero both when the shell cannot run and when the command exits with an
// error, so either case throws.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

} // namespace

HostileFTPSServer::HostileFTPSServer(const nlohmann::json& configuration) {
    const auto folder = folder_.path().string();
    // The configuration file must exist before the child starts, because its path is passed on the
    // child's command line.
    configure(configuration);
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=127.0.0.1 "
        "-keyout '" +
        folder + "/key.pem' -out '" + folder + "/cert.pem' 2>/dev/null");
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    // In the child, the pipes become its standard input and output. _exit(127) runs only if execl
    // fails, so a failed start never returns into the test's own code.
    if (pid_ == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::close(input[1]);
        ::close(output[0]);
        const auto config = folder + "/config.json", cert = folder + "/cert.pem", key = folder + "/key.pem";
        ::execl("/usr/bin/python3", "python3", kScript.c_str(), config.c_str(), cert.c_str(), key.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    FILE* announced = ::fdopen(output[0], "r");
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, announced) != nullptr;
    std::fclose(announced);
    // If the child dies before announcing, fgets meets end of file and the constructor throws
    // instead of reporting port 0.
    if (!read || std::sscanf(line, "PORT %ld", &port_) != 1)
        throw std::runtime_error("the hostile FTPS server did not start");
}

// Closing the write end gives the child end of file on its standard input, which is all the
// destructor sends it. waitpid then blocks until the server has exited.
HostileFTPSServer::~HostileFTPSServer() {
    ::close(input_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

void HostileFTPSServer::configure(const nlohmann::json& configuration) {
    writeFile(folder_.path() / "config.json", configuration.dump());
}

std::string HostileFTPSServer::commands() const {
    const auto log = folder_.path() / "commands.log";
    return std::filesystem::exists(log) ? readFile(log) : std::string();
}

} // namespace tarnwick::test
