#pragma once

#include "platform/ChildProcess.h"
#include "support/TestSupport.h"

namespace tarnwick::test {

// Runs tarnwick-cli with the test's isolated home (the environment the fixture set up).
inline ChildProcessResult runCli(std::vector<std::string> arguments, const std::string& standardInput = {}) {
    ChildProcessRequest request;
    arguments.insert(arguments.begin(), TARNWICK_CLI_PATH);
    request.arguments = std::move(arguments);
    request.standardInput = standardInput;
    request.timeLimit = std::chrono::seconds(60);
    return runChildProcess(request);
}

} // namespace tarnwick::test
