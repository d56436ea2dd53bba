// tarnwick-cli daemon as a user runs it, against the loopback SFTP server: it mounts the image drive,
// notices a saved file and uploads it without any command, answers a second start and
// "tarnwick-cli status", and leaves the drive unmounted after SIGTERM; the tray program does the same.
#include "EndToEndServer.h"
#include "support/TestSupport.h"

#include "platform/ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildProcessResult run(std::vector<std::string> arguments, const std::string& input = {}) {
    ChildProcessRequest request;
    request.arguments = std::move(arguments);
    request.standardInput = input;
    request.timeLimit = 120s;
    return runChildProcess(request);
}

ChildProcessResult cli(std::vector<std::string> arguments, const std::string& input = {}) {
    arguments.insert(arguments.begin(), TARNWICK_CLI_PATH);
    return run(std::move(arguments), input);
}

class DaemonEndToEndTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        server = EndToEndServer::forThisProtocol();
        runtime = home() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        configureAccount();
    }

    void TearDown() override {
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            ::waitpid(daemon, nullptr, 0);
        }
        cli({"unmount"});
        if (HasFailure())
            std::cerr << "----- daemon output\n"
                      << output() << "\n----- debug log\n"
                      << readFile(dataFolder() / "fp_debug.log") << "\n";
        ::unsetenv("XDG_RUNTIME_DIR");
        IsolatedHomeTest::TearDown();
    }

    void configureAccount() {
        const auto& config = server.config;
        ASSERT_EQ(cli({"defaults", "set", "Tarnwick.driveMode", "image"}).exitStatus, 0);
        ASSERT_EQ(cli({"defaults", "set", "Tarnwick.debugLogging", "true"}).exitStatus, 0);
        const auto set = cli({"accounts", "set", "--protocol", "sftp", "--host", config.host, "--port",
                              std::to_string(config.port), "--user", config.username, "--password-stdin",
                              "--root", config.rootPath},
                             config.password + "\n");
        ASSERT_EQ(set.exitStatus, 0) << set.standardError;
        const auto test = cli({"test"});
        ASSERT_EQ(test.exitStatus, 0) << test.standardOutput << test.standardError;
    }

    void startDaemon() { start({TARNWICK_CLI_PATH, "daemon"}); }

    void start(std::vector<std::string> arguments) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto log = (home() / "daemon.out").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&daemon, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    std::string output() const {
        std::ifstream file(home() / "daemon.out");
        return {std::istreambuf_iterator<char>(file), {}};
    }

    static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
        for (const auto deadline = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms))
            if (condition())
                return true;
        return condition();
    }

    bool mountedAsImage() const {
        std::ifstream mounts("/proc/self/mountinfo");
        std::string line;
        while (std::getline(mounts, line))
            if (line.find(" " + (home() / "Tarnwick").string() + " ") != std::string::npos &&
                line.find("fuse.ext4") != std::string::npos)
                return true;
        return false;
    }

    EndToEndServer server;
    fs::path runtime;
    pid_t daemon = 0;
};

TEST_F(DaemonEndToEndTest, ASavedFileReachesTheServerWithoutAnyCommandAndSigtermUnmounts) {
    ServerSide remote(server.config);
    remote.put("from-server.txt", "hello");
    startDaemon();
    ASSERT_TRUE(eventually([&] { return output().find("Downloaded 1") != std::string::npos; }, 60s));
    ASSERT_TRUE(mountedAsImage());
    EXPECT_EQ(readFile(home() / "Tarnwick/from-server.txt"), "hello");

    writeFile(home() / "Tarnwick/notes/saved.txt", "saved on the drive");
    EXPECT_TRUE(eventually(
        [&] {
            const auto files = remote.files();
            return std::find(files.begin(), files.end(), "notes/saved.txt") != files.end();
        },
        30s))
        << "the watcher's early sync uploads the file";
    EXPECT_EQ(remote.get("notes/saved.txt"), "saved on the drive");
    EXPECT_NE(output().find("Uploaded 1"), std::string::npos);

    // The running instance answers the command line and a second start of the tray program.
    const auto status = cli({"status"});
    EXPECT_EQ(status.exitStatus, 0);
    EXPECT_NE(status.standardOutput.find("Last sync:"), std::string::npos) << status.standardOutput;
    const auto sync = cli({"sync"});
    EXPECT_EQ(sync.exitStatus, 0) << sync.standardOutput << sync.standardError;
    EXPECT_NE(sync.standardOutput.find(" \u00B7 "), std::string::npos)
        << "the run's result line" << sync.standardOutput;
    const auto second = run({TARNWICK_TRAY_PATH, "tarnwick://help"});
    EXPECT_EQ(second.exitStatus, 0) << second.standardError;
    EXPECT_TRUE(eventually([&] { return output().find("no window \"help\"") != std::string::npos; }, 10s))
        << "the address reached the running instance";

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    int ended = 0;
    ASSERT_EQ(::waitpid(daemon, &ended, 0), daemon);
    daemon = 0;
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
    EXPECT_FALSE(mountedAsImage()) << "SIGTERM leaves the drive unmounted";
    EXPECT_NE(output().find("Drive unmounted."), std::string::npos);
    EXPECT_FALSE(fs::exists(runtime / "tarnwick/instance.sock"));
}

TEST_F(DaemonEndToEndTest, TheTrayProgramStoppedBySigtermUnmountsLikeItsQuit) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    start({TARNWICK_TRAY_PATH});
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(eventually([&] { return mountedAsImage(); }, 60s)) << output();

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    int ended = 0;
    ASSERT_EQ(::waitpid(daemon, &ended, 0), daemon);
    daemon = 0;
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
    EXPECT_FALSE(mountedAsImage()) << "SIGTERM leaves the drive unmounted";
    EXPECT_FALSE(fs::exists(runtime / "tarnwick/instance.sock"));
}

} // namespace
} // namespace tarnwick::test
