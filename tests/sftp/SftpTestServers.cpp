/*
 * Finds the running test SFTP servers through their settings and builds accounts, keys and
 * per-test folders on them. keysOf maps each server kind to its server's settings name and the
 * keys holding the user and home. requireSftpAccount reads those through setting, which throws
 * when a server is not running, then stats the home to learn the uid and gid that files placed for
 * the account must carry. ServerFolder creates a uniquely named folder below home/root; put,
 * makeDirectory and own hand every created path to that owner with lchown, and the destructor
 * removes the tree.
 */
#include "SftpTestServers.h"

#include "platform/Uuid.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace tarnwick::test {
namespace {

// Names of the server's settings and of its user and home keys. HOST, PORT and PASSWORD are read
// under the same key names for every kind.
struct ServerKeys {
    const char* server;
    const char* userKey;
    const char* homeKey;
};

// The four OpenSSH kinds share the "sshd" settings and differ only in their user and home keys.
// The throw is reached only for a value outside the enum.
ServerKeys keysOf(SftpServerKind kind) {
    switch (kind) {
    case SftpServerKind::openSshShell:
        return {"sshd", "SHELL_USER", "SHELL_HOME"};
    case SftpServerKind::openSshSftpOnly:
        return {"sshd", "SFTP_USER", "SFTP_HOME"};
    case SftpServerKind::openSshDash:
        return {"sshd", "DASH_USER", "DASH_HOME"};
    case SftpServerKind::proftpd:
        return {"proftpd-sftp", "USER", "HOME"};
    case SftpServerKind::openSshKeyOnly:
        return {"sshd", "KEY_USER", "KEY_HOME"};
    }
    throw std::logic_error("unknown server kind");
}

// Turns a missing setting into an error naming the server and key, so a run without servers fails
// instead of skipping.
std::string setting(const char* server, const std::string& key) {
    const auto value = serverSetting(server, key);
    if (!value)
        throw std::runtime_error(std::string("test server ") + server + " is not running (no " + key +
                                 " in its state file); its fixture must start it");
    return *value;
}

} // namespace

std::string runShellCommand(const std::string& command) {
    // Appending "2>&1" merges standard error into the captured output.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("could not run " + command);
    std::string output;
    std::array<char, 4096> buffer{};
    // Reads 4096-byte chunks until fread returns 0.
    for (std::size_t count; (count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), count);
    // Any nonzero status from pclose, including the command's own nonzero exit, throws with the
    // collected output.
    if (::pclose(pipe) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

// The -m flag is added only when a format is given. The passphrase goes inside single quotes, and
// an empty one leaves the key unsealed. The comment is the key's file name, and ssh-keygen writes
// the public half to "<path>.pub".
void makeSshKey(const std::filesystem::path& path, const std::string& type, const std::string& format,
                const std::string& passphrase) {
    runShellCommand("ssh-keygen -q -t " + type + (format.empty() ? "" : " -m " + format) + " -N '" +
                    passphrase + "' -C " + path.filename().string() + " -f '" + path.string() + "'");
}

// "Unknown" is returned only for a value outside the enum.
std::string kindName(SftpServerKind kind) {
    switch (kind) {
    case SftpServerKind::openSshShell:
        return "OpenSshShell";
    case SftpServerKind::openSshSftpOnly:
        return "OpenSshSftpOnly";
    case SftpServerKind::openSshDash:
        return "OpenSshDash";
    case SftpServerKind::proftpd:
        return "ProFTPD";
    case SftpServerKind::openSshKeyOnly:
        return "OpenSshKeyOnly";
    }
    return "Unknown";
}

std::string SftpTestAccount::remotePath(const std::filesystem::path& local) const {
    // Only the chrooted ProFTPD account sees paths relative to its home, with a leading "/": home
    // /srv/h and local /srv/h/root/t-x give "/root/t-x".
    if (kind != SftpServerKind::proftpd)
        return local.string();
    return "/" + local.lexically_relative(home).string(); // chrooted to its home
}

// connectionTestCompleted keeps its default here; callers such as the re-encryption fixture set it
// themselves.
AppGroupConfig SftpTestAccount::config(const std::string& rootPath) const {
    AppGroupConfig config;
    config.host = host;
    config.port = port;
    config.username = username;
    config.password = password;
    config.rootPath = rootPath;
    config.protocolType = SyncProtocol::sftp;
    return config;
}

SftpTestAccount requireSftpAccount(SftpServerKind kind) {
    const auto keys = keysOf(kind);
    SftpTestAccount account;
    account.kind = kind;
    account.host = setting(keys.server, "HOST");
    // std::stoll throws when the PORT setting is not a number.
    account.port = std::stoll(setting(keys.server, "PORT"));
    account.username = setting(keys.server, keys.userKey);
    account.password = setting(keys.server, "PASSWORD");
    account.home = setting(keys.server, keys.homeKey);
    struct stat info {};
    if (::stat(account.home.c_str(), &info) != 0)
        throw std::runtime_error("the home of " + account.username + " is missing: " + account.home.string());
    account.uid = info.st_uid;
    account.gid = info.st_gid;
    // True only for the kinds whose login runs a shell; the SFTP-only and ProFTPD accounts leave
    // it false.
    account.runsCommands = kind == SftpServerKind::openSshShell || kind == SftpServerKind::openSshDash ||
                           kind == SftpServerKind::openSshKeyOnly;
    return account;
}

void SftpTestAccount::authorizeKey(const std::string& publicKeyLine) const {
    // OpenSSH reads ~/.ssh/authorized_keys; ProFTPD the RFC 4716 file its start script names.
    const auto file = kind == SftpServerKind::proftpd ? home / ".sftp" / "authorized_keys"
                                                      : home / ".ssh" / "authorized_keys";
    std::filesystem::create_directories(file.parent_path());
    // Tests of one account run side by side in separate processes: one appending write each never
    // loses another's key, where reading and rewriting the file could.
    const std::string line = publicKeyLine + (publicKeyLine.ends_with("\n") ? "" : "\n");
    // A newline is added only when missing, so each key stays on its own line.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // A short write counts as a failure, and the descriptor is closed on both paths before the
    // throw.
    const bool written =
        descriptor >= 0 && ::write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (descriptor >= 0)
        ::close(descriptor);
    if (!written)
        throw std::runtime_error("could not add a key to " + file.string());
    // The folder and file are handed to the account before their modes are narrowed to 0700 and
    // 0600.
    for (const auto& path : {file.parent_path(), file})
        if (::chown(path.c_str(), uid, gid) != 0)
            throw std::runtime_error("could not give " + path.string() + " to the test account");
    ::chmod(file.parent_path().c_str(), 0700);
    ::chmod(file.c_str(), 0600);
}

// "t-" plus a fresh UUID keeps concurrent tests on one account apart. own("") hands over only this
// leaf folder, not "root" above it.
ServerFolder::ServerFolder(const SftpTestAccount& account)
    : account_(account), local_(account.home / "root" / ("t-" + Uuid::generate().text())) {
    std::filesystem::create_directories(local_);
    own("");
}

// Errors are swallowed so removal never throws from the destructor.
ServerFolder::~ServerFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(local_, ignored);
}

void ServerFolder::put(const std::string& relative, const std::string& content, std::int64_t mtime) const {
    writeFile(local_ / relative, content);
    if (mtime > 0) {
        // A positive mtime sets both the access and modification times; 0 keeps the time of the
        // write.
        const utimbuf times{static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
        ::utime((local_ / relative).c_str(), &times);
    }
    // Walks up the relative path: "a/b.txt" owns "a/b.txt" and then "a", so every component below
    // local_ belongs to the account.
    for (auto path = std::filesystem::path(relative); !path.empty(); path = path.parent_path())
        own(path.string());
}

void ServerFolder::makeDirectory(const std::string& relative) const {
    std::filesystem::create_directories(local_ / relative);
    for (auto path = std::filesystem::path(relative); !path.empty(); path = path.parent_path())
        own(path.string());
}

// An empty relative path means local_ itself. lchown changes a symbolic link itself, not its
// target.
void ServerFolder::own(const std::string& relative) const {
    const auto path = relative.empty() ? local_ : local_ / relative;
    if (::lchown(path.c_str(), account_.uid, account_.gid) != 0)
        throw std::runtime_error("could not give " + path.string() + " to the test account");
}

} // namespace tarnwick::test
