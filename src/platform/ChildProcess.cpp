/*
 * Runs a program as a child process with pipes for its standard input, output and error, and waits
 * for its exit status. A poll loop feeds and collects the pipes until both output pipes reach end
 * of file. The child starts through posix_spawnp, or through fork and exec when the request needs
 * a file size limit or death with this process. The parent closes the child's pipe ends right
 * after the start. PipePump then moves the data and watches the cancel flag and the time limit,
 * and the child is killed with SIGKILL when either stops the pumping.
 */
#include "platform/ChildProcess.h"

#include "platform/Error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick {
namespace {

// Both ends are close-on-exec, so after exec only their copies on descriptors 0 to 2 remain in the
// child. A closed end is set to -1, so early closes and the destructor never close a descriptor
// twice.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int descriptors[2];
        if (::pipe2(descriptors, O_CLOEXEC) != 0)
            throw posixError(errno, "pipe");
        readEnd = descriptors[0];
        writeEnd = descriptors[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() noexcept {
        if (readEnd >= 0)
            ::close(readEnd);
        readEnd = -1;
    }
    void closeWrite() noexcept {
        if (writeEnd >= 0)
            ::close(writeEnd);
        writeEnd = -1;
    }
};

// Builds the null-terminated pointer array that exec takes. The pointers point into the strings,
// which must stay unchanged and alive while the array is used.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> environmentLines(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : environment)
        lines.push_back(name + "=" + value);
    return lines;
}

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    void duplicate(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
    void changeDirectory(const std::filesystem::path& folder) {
        ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Children start with no blocked signals, whatever the calling thread blocks (a daemon blocks its stop
// signals to take them on a thread of its own).
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// fork and exec with the parent-death signal or a file size limit set in between, which posix_spawn
// cannot do. Between fork
// and exec the child only makes async-signal-safe calls; all it needs is prepared beforehand.
pid_t forkWithSettings(const ChildProcessRequest& request, Pipe& input, Pipe& output, Pipe& errors,
                       char* const* argv, char* const* envp) {
    // Everything the child uses, including the parent's pid for the later check, is worked out
    // before fork.
    const pid_t parent = ::getpid();
    const int errorOut = request.mergeStandardError ? output.writeEnd : errors.writeEnd;
    const char* folder = request.workingDirectory ? request.workingDirectory->c_str() : nullptr;
    const pid_t pid = ::fork();
    if (pid < 0)
        throw posixError(errno, "start " + request.arguments.front());
    if (pid > 0)
        return pid;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (request.fileSizeLimit) {
        // A write past the limit then fails with EFBIG instead of killing the child with SIGXFSZ.
        const rlimit limit{static_cast<rlim_t>(*request.fileSizeLimit),
                           static_cast<rlim_t>(*request.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
            ::_exit(127);
    }
    if (request.endsWithThisProcess && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        ::_exit(127);
    // The parent may have ended before the signal was asked for: then it never comes.
    if (request.endsWithThisProcess && ::getppid() != parent)
        ::_exit(127);
    // Any failure in the child ends it with status 127, which the parent then receives as the exit
    // status.
    if (::dup2(input.readEnd, STDIN_FILENO) < 0 || ::dup2(output.writeEnd, STDOUT_FILENO) < 0 ||
        ::dup2(errorOut, STDERR_FILENO) < 0 || (folder && ::chdir(folder) != 0))
        ::_exit(127);
    ::execvpe(argv[0], argv, envp);
    ::_exit(127);
}

pid_t spawn(const ChildProcessRequest& request, Pipe& input, Pipe& output, Pipe& errors) {
    // Copied because the argv array needs non-const char pointers.
    auto arguments = request.arguments;
    auto argv = pointersTo(arguments);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (request.environment) {
        environment = environmentLines(*request.environment);
        envp = pointersTo(environment);
    }
    // Without an environment in the request, the child gets this process's own environ.
    char* const* const childEnvironment = request.environment ? envp.data() : environ;
    if (request.endsWithThisProcess || request.fileSizeLimit)
        return forkWithSettings(request, input, output, errors, argv.data(), childEnvironment);
    SpawnActions actions;
    const SpawnAttributes attributes;
    actions.duplicate(input.readEnd, STDIN_FILENO);
    actions.duplicate(output.writeEnd, STDOUT_FILENO);
    actions.duplicate(request.mergeStandardError ? output.writeEnd : errors.writeEnd, STDERR_FILENO);
    if (request.workingDirectory)
        actions.changeDirectory(*request.workingDirectory);

    pid_t pid = 0;
    const int status =
        ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), childEnvironment);
    if (status != 0)
        throw posixError(status, "start " + request.arguments.front());
    return pid;
}

// Retries waitpid when a signal interrupts it. A child killed by SIGKILL (9) gives 137, and any
// other wait failure gives 127.
int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 127;
}

// Moves data between this process and the child's pipes until both output pipes are closed.
class PipePump {
public:
    PipePump(const ChildProcessRequest& request, Pipe& input, Pipe& output, Pipe& errors,
             ChildProcessResult& result)
        : request_(request), input_(input), output_(output), errors_(errors), result_(result) {}

    // Returns false when the time limit or a cancel request ended the pumping.
    bool run(pid_t pid) {
        const auto started = std::chrono::steady_clock::now();
        size_t inputOffset = 0;
        // With no input the pipe is closed at once, so the child reads end of file instead of
        // waiting.
        if (request_.standardInput.empty())
            input_.closeWrite();
        while (output_.readEnd >= 0 || errors_.readEnd >= 0) {
            if (shouldStop(started)) {
                ::kill(pid, SIGKILL);
                return false;
            }
            pollOnce(inputOffset);
        }
        return true;
    }

private:
    bool shouldStop(std::chrono::steady_clock::time_point started) {
        // Cancel is checked first, so when both apply the result says cancelled rather than
        // timedOut.
        if (request_.cancel != nullptr && request_.cancel->load()) {
            result_.cancelled = true;
            return true;
        }
        if (request_.timeLimit && std::chrono::steady_clock::now() - started > *request_.timeLimit) {
            result_.timedOut = true;
            return true;
        }
        return false;
    }

    void pollOnce(size_t& inputOffset) {
        // A closed pipe's -1 descriptor is ignored by poll, so each pipe drops out of the loop
        // once it is closed.
        pollfd descriptors[3] = {
            {output_.readEnd, POLLIN, 0}, {errors_.readEnd, POLLIN, 0}, {input_.writeEnd, POLLOUT, 0}};
        // The 100 ms timeout bounds how long a cancel request or the time limit can go unnoticed
        // while the child is silent. A failed poll just goes round the loop again.
        if (::poll(descriptors, 3, 100) < 0)
            return;
        if (descriptors[0].revents != 0)
            drain(output_, result_.standardOutput, true);
        if (descriptors[1].revents != 0)
            drain(errors_, result_.standardError, false);
        if (descriptors[2].revents != 0)
            feed(inputOffset);
    }

    void drain(Pipe& pipe, std::string& into, bool isStandardOutput) {
        char buffer[65536];
        // One read per ready event, and whatever is left in the pipe is read on the next poll. End
        // of file or a hard error closes the read end, which is what ends the pumping.
        const ssize_t count = ::read(pipe.readEnd, buffer, sizeof buffer);
        if (count > 0) {
            into.append(buffer, static_cast<size_t>(count));
            if (isStandardOutput && request_.onStandardOutput)
                request_.onStandardOutput(std::string_view(buffer, static_cast<size_t>(count)));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            pipe.closeRead();
        }
    }

    void feed(size_t& offset) {
        const auto& data = request_.standardInput;
        // The input pipe is non-blocking, so a full pipe gives EAGAIN here. The rest is written
        // when poll reports room again, and the offset keeps the position between calls.
        const ssize_t count = ::write(input_.writeEnd, data.data() + offset, data.size() - offset);
        if (count > 0)
            offset += static_cast<size_t>(count);
        // A child that stopped reading (EPIPE) simply gets no more input.
        if (offset >= data.size() || (count < 0 && errno != EINTR && errno != EAGAIN))
            input_.closeWrite();
    }

    const ChildProcessRequest& request_;
    Pipe& input_;
    Pipe& output_;
    Pipe& errors_;
    ChildProcessResult& result_;
};

// Writing to a child that exited must not kill us.
void ignoreBrokenPipes() {
    // The initialiser of a static local runs once per process, even when several threads call
    // this.
    static const bool installed = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)installed;
}

} // namespace

ChildProcessResult runChildProcess(const ChildProcessRequest& request) {
    if (request.arguments.empty())
        throw Error(kAppErrorDomain, 4, "No program given to run.");
    ignoreBrokenPipes();
    Pipe input, output, errors;
    const pid_t pid = spawn(request, input, output, errors);
    // The child's ends are closed here so that the output pipes reach end of file when the child
    // exits. While this process holds a write end, reads on that pipe never return 0.
    input.closeRead();
    output.closeWrite();
    errors.closeWrite();
    ::fcntl(input.writeEnd, F_SETFL, O_NONBLOCK);

    ChildProcessResult result;
    PipePump(request, input, output, errors, result).run(pid);
    input.closeWrite();
    output.closeRead();
    errors.closeRead();
    // Reaped only after the pipes are closed. A child the pump killed is reported as 128 + 9.
    result.exitStatus = waitForExit(pid);
    return result;
}

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> environment;
    // Each entry is split at its first '=', so A=b=c gives A the value b=c. Entries without '='
    // are skipped.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line(*entry);
        const auto separator = line.find('=');
        if (separator != std::string::npos)
            environment[line.substr(0, separator)] = line.substr(separator + 1);
    }
    return environment;
}

} // namespace tarnwick
