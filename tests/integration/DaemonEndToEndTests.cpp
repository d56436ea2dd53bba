// tarnwick-cli daemon as a user runs it, against the loopback SFTP server: it mounts the image drive,
// notices a saved file and uploads it without any command, answers a second start and
// "tarnwick-cli status", and leaves the drive unmounted after SIGTERM, as the tray program does. Commands
// that would touch the drive behind its back are routed through it or refused.
#include "EndToEndServer.h"
#include "support/TestSupport.h"

#include "platform/ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

// Passed to posix_spawn so the daemon inherits this process's environment, including the
// XDG_RUNTIME_DIR that SetUp sets.
extern char** environ;

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every helper process gets a 120 s time limit, so a hung command fails the test instead of
// blocking it.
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

// Each test gets an isolated home, a fresh folder on the loopback server and a private runtime
// folder. daemon holds the spawned process's id, and 0 means none is running.
class DaemonEndToEndTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        server = EndToEndServer::forThisProtocol();
        runtime = home() / "run";
        fs::create_directories(runtime);
        // The runtime folder is made owner-only, the mode the XDG base directory rules ask of it.
        // The instance socket is created below it.
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The account is configured and tested before any daemon starts, so the daemon's first run
        // finds a tested account.
        configureAccount();
    }

    void TearDown() override {
        // A daemon still running after a failed assertion is killed and reaped, then the drive is
        // unmounted, so the next test starts clean. The unmount's own result is ignored.
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            ::waitpid(daemon, nullptr, 0);
        }
        cli({"unmount"});
        // On failure, the daemon's output and the debug log are printed, since both are lost with
        // the isolated home.
        if (HasFailure())
            std::cerr << "----- daemon output\n"
                      << output() << "\n----- debug log\n"
                      << readFile(dataFolder() / "fp_debug.log") << "\n";
        ::unsetenv("XDG_RUNTIME_DIR");
        IsolatedHomeTest::TearDown();
    }

    void configureAccount() {
        const auto& config = server.config;
        // Image drive mode is what mountedAsImage looks for. Debug logging is needed for the
        // update-checker line the silent-client test waits for.
        ASSERT_EQ(cli({"defaults", "set", "Tarnwick.driveMode", "image"}).exitStatus, 0);
        ASSERT_EQ(cli({"defaults", "set", "Tarnwick.debugLogging", "true"}).exitStatus, 0);
        const auto set = cli({"accounts", "set", "--protocol", "sftp", "--host", config.host, "--port",
                              std::to_string(config.port), "--user", config.username, "--password-stdin",
                              "--root", config.rootPath},
                             config.password + "\n");
        ASSERT_EQ(set.exitStatus, 0) << set.standardError;
        // The connection test marks the account as tested, and the daemon is started only after
        // it.
        const auto test = cli({"test"});
        ASSERT_EQ(test.exitStatus, 0) << test.standardOutput << test.standardError;
    }

    void startDaemon() { start({TARNWICK_CLI_PATH, "daemon"}); }

    void start(std::vector<std::string> arguments) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const auto log = (home() / "daemon.out").string();
        // Standard output goes to daemon.out, truncated on each start so output() sees only this
        // run.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // File actions run in order, so the open comes first and standard error then joins the
        // same file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // argv points into the strings of the by-value arguments, which stay alive until
        // posix_spawn returns.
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

    // Polls every 200 ms until the limit, then checks once more so a condition that turns true
    // just at the deadline still counts. A 10 s limit gives about 50 checks plus the final one.
    static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
        for (const auto deadline = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms))
            if (condition())
                return true;
        return condition();
    }

    // A mountinfo line matches when it holds the drive folder between spaces and the fuse.ext4
    // type. The spaces keep a longer path that merely begins with the folder from matching.
    bool mountedAsImage() const {
        std::ifstream mounts("/proc/self/mountinfo");
        std::string line;
        while (std::getline(mounts, line))
            if (line.find(" " + (home() / "Tarnwick").string() + " ") != std::string::npos &&
                line.find("fuse.ext4") != std::string::npos)
                return true;
        return false;
    }

    // With WNOHANG, waitpid returns 0 only while the child still runs. Once it has ended, this
    // call reaps it, and any later call returns -1, which still counts as not running.
    bool daemonRunning() const { return daemon > 0 && ::waitpid(daemon, nullptr, WNOHANG) == 0; }

    // SIGTERM must end the daemon with exit status 0. Setting daemon to 0 stops TearDown from
    // sending SIGKILL to a reaped id.
    void stopDaemon() {
        ASSERT_EQ(::kill(daemon, SIGTERM), 0);
        int ended = 0;
        ASSERT_EQ(::waitpid(daemon, &ended, 0), daemon);
        daemon = 0;
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << ended;
    }

    EndToEndServer server;
    fs::path runtime;
    pid_t daemon = 0;
};

// A second process that connects to the running instance and says nothing until told to; then it
// asks for the status and hands the answer back through a pipe.
class SilentClient {
public:
    // If either pipe cannot be created, the client stays without a process, and connected() then
    // returns false.
    explicit SilentClient(const fs::path& socketPath) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path longer than sun_path instead of overflowing it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        process_ = ::fork();
        if (process_ == 0) {
            // Only system calls from here on: the parent has threads.
            ::close(toChild[1]);
            ::close(fromChild[0]);
            const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool connected =
                ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            (void)!::write(fromChild[1], connected ? "c" : "x", 1);
            char go = 0;
            if (!connected || ::read(toChild[0], &go, 1) != 1)
                ::_exit(1);
            // A static array needs no allocation after fork. sizeof minus 1 leaves out the
            // terminating NUL.
            static const char request[] = "{\"command\":\"status\"}\n";
            (void)!::write(connection, request, sizeof request - 1);
            char buffer[4096];
            ssize_t got = 0;
            // Copies the instance's answer to the parent until the instance closes the connection.
            while ((got = ::read(connection, buffer, sizeof buffer)) > 0)
                (void)!::write(fromChild[1], buffer, static_cast<size_t>(got));
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // The parent closed its copies of the child's pipe ends just above. Without that, reading
        // answer_ would never see end of file after the child exits.
        go_ = toChild[1];
        answer_ = fromChild[0];
    }
    // The child may still be blocked on the go pipe or the socket, so it is killed before it is
    // reaped.
    ~SilentClient() {
        if (process_ > 0) {
            ::kill(process_, SIGKILL);
            ::waitpid(process_, nullptr, 0);
        }
        for (const int descriptor : {go_, answer_})
            if (descriptor >= 0)
                ::close(descriptor);
    }

    // Blocks until the child has tried to connect, so connected() also orders the test after the
    // connection exists.
    bool connected() {
        char state = 0;
        return answer_ >= 0 && ::read(answer_, &state, 1) == 1 && state == 'c';
    }
    // Sends the request now and returns everything the instance answered.
    std::string askNow() {
        (void)!::write(go_, "g", 1);
        ::close(go_);
        // Set to -1 so the destructor does not close the descriptor a second time.
        go_ = -1;
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        // Ends when the child exits and its write end closes, so the text holds the instance's
        // full answer.
        while ((got = ::read(answer_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        return text;
    }

private:
    pid_t process_ = -1;
    int go_ = -1;
    int answer_ = -1;
};

// The remote file is placed before the daemon starts, so the first run's "Downloaded 1" line
// proves the daemon mounted the drive and synced on its own.
TEST_F(DaemonEndToEndTest, ASavedFileReachesTheServerWithoutAnyCommandAndSigtermUnmounts) {
    ServerSide remote(server.config);
    remote.put("from-server.txt", "hello");
    startDaemon();
    ASSERT_TRUE(eventually([&] { return output().find("Downloaded 1") != std::string::npos; }, 60s));
    ASSERT_TRUE(mountedAsImage());
    EXPECT_EQ(readFile(home() / "Tarnwick/from-server.txt"), "hello");

    // Written through the mounted drive, with no sync command, so only the daemon's watcher can
    // upload it.
    writeFile(home() / "Tarnwick/notes/saved.txt", "saved on the drive");
    EXPECT_TRUE(eventually(
        [&] {
            const auto files = remote.files();
            return std::find(files.begin(), files.end(), "notes/saved.txt") != files.end();
        },
        30s))
        << "the watcher's early sync uploads the file";
    EXPECT_EQ(remote.get("notes/saved.txt"), "saved on the drive");
    // The file is on the server a moment before the run that sent it prints its result line.
    EXPECT_TRUE(eventually([&] { return output().find("Uploaded 1") != std::string::npos; }, 10s));

    // The running instance answers the command line and a second start of the tray program.
    const auto status = cli({"status"});
    // The status command is answered by the running daemon. Its output includes the last sync.
    EXPECT_EQ(status.exitStatus, 0);
    EXPECT_NE(status.standardOutput.find("Last sync:"), std::string::npos) << status.standardOutput;
    const auto sync = cli({"sync"});
    EXPECT_EQ(sync.exitStatus, 0) << sync.standardOutput << sync.standardError;
    // The middle dot separates the parts of a run's result line, so finding it shows the command
    // waited for a run.
    EXPECT_NE(sync.standardOutput.find(" \u00B7 "), std::string::npos)
        << "the run's result line" << sync.standardOutput;
    const auto second = run({TARNWICK_TRAY_PATH, "tarnwick://help"});
    EXPECT_EQ(second.exitStatus, 0) << second.standardError;
    EXPECT_TRUE(eventually([&] { return output().find("no window \"help\"") != std::string::npos; }, 10s))
        << "the address reached the running instance";

    // Same checks as stopDaemon, plus the unmount message and the removal of the instance socket.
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
    // QT_QPA_PLATFORM=offscreen is set only around the spawn. posix_spawn copies environ at that
    // moment, so the child keeps the setting while later commands run without it.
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

// The tray program's Quit (which SIGTERM takes too) cuts a large download short: it ends within seconds
// instead of after the whole file, with the drive unmounted and nothing of the file under its name.
TEST_F(DaemonEndToEndTest, TheTrayProgramQuitDuringADownloadEndsWithinSecondsAndLeavesNoPartOfTheFile) {
    {
        // Creates an empty file and then extends it to 768 MiB (768 << 20 = 805,306,368 bytes)
        // without writing the bytes from the test.
        std::ofstream(server.folderOnDisk / "big.bin").flush();
        fs::resize_file(server.folderOnDisk / "big.bin", 768u << 20);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    start({TARNWICK_TRAY_PATH});
    ::unsetenv("QT_QPA_PLATFORM");
    // The download is under way once a ".tarnwick-download-" temporary file in the drive has at
    // least one byte.
    const auto downloading = [&] {
        std::error_code ignored;
        for (const auto& item : fs::directory_iterator(home() / "Tarnwick", ignored))
            if (item.path().filename().string().starts_with(".tarnwick-download-") &&
                item.file_size(ignored) > 0)
                return true;
        return false;
    };
    // Polls every 2 ms for up to 120 s. The assertion fails the test if the deadline passes first.
    for (const auto deadline = std::chrono::steady_clock::now() + 120s; !downloading();
         std::this_thread::sleep_for(2ms))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the download never got under way";

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    // Waits up to 30 s so a slow stop is reported, but the next check holds the stop to under 10
    // s. daemonRunning has reaped the process by then, so daemon is cleared.
    ASSERT_TRUE(eventually([&] { return !daemonRunning(); }, 30s)) << "still running 30 s after Quit";
    daemon = 0;
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
    EXPECT_FALSE(mountedAsImage()) << "Quit leaves the drive unmounted";
    // Mounts the drive again from the command line so its contents can be inspected with no daemon
    // running.
    ASSERT_EQ(cli({"mount"}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(home() / "Tarnwick/big.bin")) << "the download was not stopped";
    std::error_code ignored;
    // Removes the large file from the server folder so later tests do not download it. Errors are
    // ignored.
    fs::remove(server.folderOnDisk / "big.bin", ignored);
}

// A client that connects and stays silent must not stop the instance from serving others. While
// the daemon runs, removing local data is refused.
TEST_F(DaemonEndToEndTest, ASilentClientHoldsUpNoOneAndRemovingLocalDataIsRefusedWhileTheDaemonRuns) {
    startDaemon();
    ASSERT_TRUE(eventually([&] { return output().find("Drive mounted at") != std::string::npos; }, 60s))
        << output();
    ASSERT_TRUE(eventually([&] { return fs::exists(runtime / "tarnwick/instance.sock"); }, 10s));
    EXPECT_TRUE(eventually(
        [&] {
            // This line appears only with debug logging on, which configureAccount enables.
            return readFile(dataFolder() / "fp_debug.log").find("[Update] SUFeedURL not set") !=
                   std::string::npos;
        },
        10s))
        << "the daemon starts the update checker";

    // The silent client is connected before the status command, so the status command is served
    // while an earlier connection is still waiting.
    SilentClient silent(runtime / "tarnwick/instance.sock");
    ASSERT_TRUE(silent.connected());
    const auto status = cli({"status"});
    EXPECT_EQ(status.exitStatus, 0) << status.standardError;
    EXPECT_NE(status.standardOutput.find("Paused: no"), std::string::npos) << status.standardOutput;
    // Only now does the silent client send its request. It must still get an answer.
    const auto late = silent.askNow();
    EXPECT_NE(late.find("\"paused\":false"), std::string::npos)
        << "the silent client is still served after the other one: " << late;

    // The running daemon owns the drive: the removal refuses and changes nothing.
    const auto refused = cli({"remove-local-data", "--yes", "--yes"});
    // Exit status 1, with the running instance named as the reason, and the daemon, drive and
    // account file all unchanged.
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.standardError.find("Tarnwick is running for this user"), std::string::npos)
        << refused.standardError;
    EXPECT_NE(refused.standardError.find("Nothing was removed."), std::string::npos);
    EXPECT_TRUE(daemonRunning());
    EXPECT_TRUE(mountedAsImage());
    EXPECT_TRUE(fs::exists(dataFolder() / "accounts.json"));

    // Once the daemon is stopped, the same command succeeds and leaves the drive unmounted.
    stopDaemon();
    const auto removed = cli({"remove-local-data", "--yes", "--yes"});
    EXPECT_EQ(removed.exitStatus, 0) << removed.standardOutput << removed.standardError;
    EXPECT_FALSE(mountedAsImage());
}

TEST_F(DaemonEndToEndTest, AllowingDeletionsFromTheCommandLineLetsTheDaemonsOwnRunCarryThemOut) {
    ServerSide remote(server.config);
    // Twelve files are downloaded and then removed on the server, so the next sync would delete
    // all 12 on the drive.
    for (int index = 0; index < 12; ++index)
        remote.put("f" + std::to_string(index) + ".txt", "synced");
    startDaemon();
    ASSERT_TRUE(eventually([&] { return output().find("Downloaded 12") != std::string::npos; }, 60s))
        << output();
    for (int index = 0; index < 12; ++index)
        remote.remove("f" + std::to_string(index) + ".txt");

    const auto stopped = cli({"sync"});
    // Without permission, the run stops with exit status 1 and reports the count, and f0.txt stays
    // on the drive.
    EXPECT_EQ(stopped.exitStatus, 1);
    EXPECT_NE(stopped.standardError.find("would delete 12 file(s) on the drive"), std::string::npos)
        << stopped.standardOutput << stopped.standardError;
    EXPECT_TRUE(fs::exists(home() / "Tarnwick/f0.txt"));

    // With --allow-deletions, the sync exits 0 and the files leave the drive.
    const auto allowed = cli({"sync", "--allow-deletions"});
    EXPECT_EQ(allowed.exitStatus, 0) << allowed.standardOutput << allowed.standardError;
    EXPECT_FALSE(fs::exists(home() / "Tarnwick/f0.txt"));
    // Had the command run an engine of its own, the daemon would still hold its stopped run's message.
    const auto status = cli({"status"});
    // The daemon's status no longer carries the stopped run's "would delete" message, which shows
    // the allowed run was the daemon's own.
    EXPECT_EQ(status.standardOutput.find("would delete"), std::string::npos) << status.standardOutput;
    stopDaemon();
}

TEST_F(DaemonEndToEndTest, ASyncAskedForDuringARunReportsARunThatStartedAfterIt) {
    ServerSide remote(server.config);
    startDaemon();
    ASSERT_TRUE(eventually([&] { return output().find("Up to date") != std::string::npos; }, 60s))
        << output();
    // 96 MiB (96 << 20 = 100,663,296 bytes) keeps the first run busy long enough for the second
    // request to arrive during it.
    remote.put("big.bin", std::string(96 << 20, 'b'));
    ChildProcessResult first;
    std::thread firstSync([&] { first = cli({"sync"}); });
    // The first sync is seen in progress once a temporary download file appears in the drive.
    const bool downloading = eventually(
        [&] {
            std::error_code ignored;
            for (const auto& item : fs::directory_iterator(home() / "Tarnwick", ignored))
                if (item.path().filename().string().starts_with(".tarnwick-download-"))
                    return true;
            return false;
        },
        60s);
    // late.txt is saved after the first run began. Only a run started after the second request can
    // upload it.
    writeFile(home() / "Tarnwick/late.txt", "saved during the run");
    const auto second = cli({"sync"});
    // Joined before first is read, because the thread writes it.
    firstSync.join();
    EXPECT_TRUE(downloading) << "the second request met the first run";
    EXPECT_EQ(second.exitStatus, 0) << second.standardOutput << second.standardError;
    const auto files = remote.files();
    EXPECT_NE(std::find(files.begin(), files.end(), "late.txt"), files.end())
        << "the run it reports started after the file was saved";
    EXPECT_EQ(first.exitStatus, 0) << first.standardOutput << first.standardError;
    stopDaemon();
}

// tarnwick-cli changes the accounts while the daemon runs: a new root and a new account in use reach
// the daemon before its next run, the drive follows the account in use, and no server gets the other
// account's files.
TEST_F(DaemonEndToEndTest, AccountChangesFromTheCommandLineReachTheRunningDaemonBeforeItsNextRun) {
    ServerSide remote(server.config);
    remote.put("a.txt", "the first account's file");
    startDaemon();
    ASSERT_TRUE(eventually([&] { return output().find("Downloaded 1") != std::string::npos; }, 60s))
        << output();

    // A second folder on the same kind of server becomes the account's new root.
    const auto moved = EndToEndServer::forThisProtocol();
    ServerSide movedRemote(moved.config);
    ASSERT_EQ(cli({"accounts", "set", "--root", moved.config.rootPath}).exitStatus, 0);
    ASSERT_EQ(cli({"test"}).exitStatus, 0);
    writeFile(home() / "Tarnwick/after-move.txt", "saved after the root moved");
    const auto synced = cli({"sync"});
    ASSERT_EQ(synced.exitStatus, 0) << synced.standardOutput << synced.standardError;
    // The old root keeps only a.txt. The new root receives a.txt from the drive along with
    // after-move.txt.
    EXPECT_EQ(remote.files(), std::vector<std::string>{"a.txt"}) << "nothing more reaches the old root";
    EXPECT_EQ(movedRemote.files(), (std::vector<std::string>{"a.txt", "after-move.txt"}));

    // A third folder serves as the second account's root, holding only b.txt.
    const auto other = EndToEndServer::forThisProtocol();
    ServerSide otherRemote(other.config);
    otherRemote.put("b.txt", "the second account's file");
    ASSERT_EQ(cli({"accounts", "add", "--name", "Second"}).exitStatus, 0);
    const auto& config = other.config;
    ASSERT_EQ(cli({"accounts", "set", "Second", "--protocol", "sftp", "--host", config.host, "--port",
                   std::to_string(config.port), "--user", config.username, "--password-stdin", "--root",
                   config.rootPath},
                  config.password + "\n")
                  .exitStatus,
              0);
    ASSERT_EQ(cli({"test", "Second"}).exitStatus, 0);
    const auto use = cli({"accounts", "use", "Second"});
    ASSERT_EQ(use.exitStatus, 0);
    EXPECT_NE(use.standardOutput.find("Now using \"Second\""), std::string::npos);
    const auto second = cli({"sync"});
    EXPECT_EQ(second.exitStatus, 0) << second.standardOutput << second.standardError;
    // Switching accounts changes the drive's contents: b.txt appears and a.txt is gone, and the
    // drive stays mounted as an image.
    EXPECT_TRUE(fs::exists(home() / "Tarnwick/b.txt")) << "the daemon switched to the second account's drive";
    EXPECT_FALSE(fs::exists(home() / "Tarnwick/a.txt"));
    EXPECT_TRUE(mountedAsImage());
    // Neither account's root receives the other's files.
    EXPECT_EQ(otherRemote.files(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(movedRemote.files(), (std::vector<std::string>{"a.txt", "after-move.txt"}));
    EXPECT_NE(cli({"status"}).standardOutput.find("Account: Second"), std::string::npos);
    stopDaemon();
}

} // namespace
} // namespace tarnwick::test
