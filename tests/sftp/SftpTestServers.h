#pragma once

#include "config/AppGroupConfig.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tarnwick::test {

// The SFTP accounts the test servers offer.
enum class SftpServerKind {
    openSshShell,    // sshd, a user with bash: commands run
    openSshDash,     // sshd, a user whose login shell is dash: commands run, POSIX quoting only
    openSshSftpOnly, // sshd, "ForceCommand internal-sftp": commands answer with a refusal, status 1
    proftpd,         // ProFTPD mod_sftp: command channels refused; the user is chrooted to its home
    openSshKeyOnly,  // sshd, a user with bash who may log in by key only (and on the jump host too)
};

std::string kindName(SftpServerKind kind);

struct SftpTestAccount {
    SftpServerKind kind{};
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string password;
    // The account's home on this machine, and the owner its files need.
    std::filesystem::path home;
    uid_t uid = 0;
    gid_t gid = 0;
    // What the connection test finds out about the server.
    bool runsCommands = false;

    // How the server names a file or folder below the home.
    std::string remotePath(const std::filesystem::path& local) const;
    // A configuration for this account with the given root.
    AppGroupConfig config(const std::string& rootPath) const;
    // Lets the public key (one line of a ".pub" file) log in to this account.
    void authorizeKey(const std::string& publicKeyLine) const;
};

// Runs a shell command of the test's own making (paths below the test's folders); returns its output
// (standard error included) and throws with it when the command fails.
std::string runShellCommand(const std::string& command);

// A private key made by ssh-keygen at `path`: type "ed25519", "ecdsa" or "rsa", format "" (OpenSSH) or
// "PEM", sealed with the passphrase when one is given; "<path>.pub" holds its public half.
void makeSshKey(const std::filesystem::path& path, const std::string& type, const std::string& format = "",
                const std::string& passphrase = "");

// The account from the running test server; the test fails (not skips) when the server is not
// running, so a run cannot pass without the servers.
SftpTestAccount requireSftpAccount(SftpServerKind kind);

// A fresh folder below the account's home, owned by the account, removed at destruction.
class ServerFolder {
public:
    explicit ServerFolder(const SftpTestAccount& account);
    ~ServerFolder();
    ServerFolder(const ServerFolder&) = delete;
    ServerFolder& operator=(const ServerFolder&) = delete;

    const std::filesystem::path& local() const noexcept { return local_; }
    std::string remote() const { return account_.remotePath(local_); }
    std::string remote(const std::string& relative) const { return remote() + "/" + relative; }

    // Writes a file below the folder as the account would own it; parents are created.
    void put(const std::string& relative, const std::string& content, std::int64_t mtime = 0) const;
    void makeDirectory(const std::string& relative) const;
    // Gives a path below the folder to the account's owner (after creating things as root).
    void own(const std::string& relative) const;

private:
    SftpTestAccount account_;
    std::filesystem::path local_;
};

} // namespace tarnwick::test
