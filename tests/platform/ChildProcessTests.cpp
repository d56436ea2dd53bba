/*
 * Runs real programs (cat, sh, printf, sleep) through runChildProcess and compares the request's
 * fields with the result: exit status, captured output and error, and the timeout flag. One helper
 * forks a process of its own, which starts a child, and then kills that process with SIGKILL, to
 * see whether the child outlives it.
 */
#include "platform/ChildProcess.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    // printf reuses its format for each remaining argument, so each one comes out followed by a
    // bar; no shell sees the arguments, so the quote and $HOME come back unchanged.
    request.arguments = {"printf", "%s|", "a b", "$HOME", "'; rm -rf /"};
    EXPECT_EQ(runChildProcess(request).standardOutput, "a b|$HOME|'; rm -rf /|");
}

TEST(ChildProcess, UsesTheGivenEnvironmentFolderAndInput) {
    // Both values must give the same output.
    for (const bool endsWithThisProcess : {false, true}) {
        test::TemporaryFolder folder;
        ChildProcessRequest request;
        // ${HOME-unset} prints unset only when HOME is absent, which shows that the given
        // environment replaces this process's environment rather than adding to it.
        request.arguments = {"/bin/sh", "-c", "echo \"$ONLY_THIS:${HOME-unset}\"; pwd; cat; echo oops >&2"};
        request.environment = std::map<std::string, std::string>{{"ONLY_THIS", "yes"}};
        request.workingDirectory = folder.path();
        request.standardInput = "fed\n";
        request.mergeStandardError = true;
        request.endsWithThisProcess = endsWithThisProcess;
        const auto result = runChildProcess(request);
        // The expected folder is canonical, so a temporary folder reached through a symbolic link
        // still matches what pwd prints.
        EXPECT_EQ(result.standardOutput,
                  "yes:unset\n" + std::filesystem::canonical(folder.path()).string() + "\nfed\noops\n")
            << endsWithThisProcess;
    }
}

namespace {

// Runs a child (which writes its PID into `pidFile` and sleeps) from a process of its own, kills that
// process with SIGKILL and tells whether the child is still alive a while later.
bool childOutlivesKilledParent(bool endsWithThisProcess, const std::filesystem::path& pidFile) {
    // The forked process runs the request and then calls _exit, so it never returns into the test
    // runner.
    const pid_t parent = ::fork();
    if (parent == 0) {
        ChildProcessRequest request;
        // exec keeps the shell's PID, so the file written from $$ names the sleeping process.
        request.arguments = {"/bin/sh", "-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 30"};
        request.endsWithThisProcess = endsWithThisProcess;
        runChildProcess(request);
        ::_exit(0);
    }
    // Waits up to 500 × 10 ms = 5 s for the PID to appear; the files start out empty so they can
    // be read before that.
    for (int i = 0; i < 500 && test::readFile(pidFile).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    const pid_t child = std::stoi(test::readFile(pidFile));
    for (int i = 0; i < 300; ++i) {
        // Signal 0 only probes whether the process exists; the child has 300 × 10 ms = 3 s to die.
        if (::kill(child, 0) != 0)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    return true;
}

} // namespace

// A child fed from this process (curl reading an upload from a pipe) must not take a feed cut off by
// a kill for the whole data.
TEST(ChildProcess, AChildAskedToEndWithThisProcessDiesWithIt) {
    test::TemporaryFolder folder;
    test::writeFile(folder.path() / "plain", "");
    test::writeFile(folder.path() / "ending", "");
    // A control run: if a plain child did not survive, the check could not tell the two cases
    // apart, and the second expectation would prove nothing.
    EXPECT_TRUE(childOutlivesKilledParent(false, folder.path() / "plain"))
        << "the check cannot see a survivor";
    EXPECT_FALSE(childOutlivesKilledParent(true, folder.path() / "ending"));
}

TEST(ChildProcess, KillsAChildThatOutrunsItsTimeLimit) {
    ChildProcessRequest request;
    request.arguments = {"sleep", "30"};
    request.timeLimit = 200ms;
    const auto started = std::chrono::steady_clock::now();
    const auto result = runChildProcess(request);
    EXPECT_TRUE(result.timedOut);
    // 128 + 9 is how the result encodes death by SIGKILL.
    EXPECT_EQ(result.exitStatus, 128 + 9);
    // The bound is far above the 200 ms limit yet well below the 30 s sleep, so passing means the
    // kill happened.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(ChildProcess, AMissingProgramIsAnError) {
    ChildProcessRequest request;
    request.arguments = {"/nonexistent/program"};
    EXPECT_THROW(runChildProcess(request), Error);
}
