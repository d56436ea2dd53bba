#include "platform/ChildProcess.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

using namespace tarnwick;
using namespace std::chrono_literals;

TEST(ChildProcess, PassesLargeInputAndOutputWithoutDeadlock) {
    // More than any pipe buffer in both directions at once.
    const std::string input(4 * 1024 * 1024, 'x');
    ChildProcessRequest request;
    request.arguments = {"cat"};
    request.standardInput = input;
    const auto result = runChildProcess(request);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput.size(), input.size());
}

TEST(ChildProcess, KeepsOrMergesStandardError) {
    ChildProcessRequest request;
    request.arguments = {"sh", "-c", "echo out; echo err >&2; exit 3"};
    auto separate = runChildProcess(request);
    EXPECT_EQ(separate.exitStatus, 3);
    EXPECT_EQ(separate.standardOutput, "out\n");
    EXPECT_EQ(separate.standardError, "err\n");

    request.mergeStandardError = true;
    auto merged = runChildProcess(request);
    EXPECT_EQ(merged.standardOutput, "out\nerr\n");
    EXPECT_EQ(merged.standardError, "");
}

TEST(ChildProcess, ArgumentsReachTheProgramUninterpreted) {
    ChildProcessRequest request;
    request.arguments = {"printf", "%s|", "a b", "$HOME", "'; rm -rf /"};
    EXPECT_EQ(runChildProcess(request).standardOutput, "a b|$HOME|'; rm -rf /|");
}

TEST(ChildProcess, UsesTheGivenEnvironmentAndFolder) {
    test::TemporaryFolder folder;
    ChildProcessRequest request;
    request.arguments = {"/bin/sh", "-c", "echo \"$ONLY_THIS:${HOME-unset}\"; pwd"};
    request.environment = std::map<std::string, std::string>{{"ONLY_THIS", "yes"}};
    request.workingDirectory = folder.path();
    const auto result = runChildProcess(request);
    EXPECT_EQ(result.standardOutput, "yes:unset\n" + std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(ChildProcess, KillsAChildThatOutrunsItsTimeLimit) {
    ChildProcessRequest request;
    request.arguments = {"sleep", "30"};
    request.timeLimit = 200ms;
    const auto started = std::chrono::steady_clock::now();
    const auto result = runChildProcess(request);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 128 + 9);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(ChildProcess, AMissingProgramIsAnError) {
    ChildProcessRequest request;
    request.arguments = {"/nonexistent/program"};
    EXPECT_THROW(runChildProcess(request), Error);
}
