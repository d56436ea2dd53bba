// Host keys are trusted on first use and recorded; a changed key refuses every later connection.
#include "SftpTestServers.h"

#include "platform/Error.h"
#include "remote/ConnectionTester.h"
#include "remote/sftp/SFTPClient.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
using ::testing::HasSubstr;

namespace {

// Each test gets an isolated home, so known_hosts starts absent and only these tests write it.
class HostKeyTrustTest : public IsolatedHomeTest {
protected:
    std::filesystem::path knownHosts() const { return dataFolder() / "known_hosts"; }

    // A fresh client per call, so trust carries from one connection to the next only through the
    // known_hosts file.
    void connect(const SftpTestAccount& account) {
        SFTPClient client(RemoteCapabilities{});
        client.connect(account.host, account.port, account.username, account.password);
    }
};

// Masks with 07777 so the special bits are checked along with the permission bits.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

} // namespace

TEST_F(HostKeyTrustTest, TheConnectionTestRecordsTheKeyAndLaterConnectionsMatchIt) {
    const auto account = requireSftpAccount(SftpServerKind::openSshShell);
    ConnectionTester::testSFTP(account.config(account.home.string()));

    const auto recorded = readFile(knownHosts());
    // The entry is written as "[host]:port", the key type and the key.
    EXPECT_THAT(recorded, HasSubstr("[127.0.0.1]:" + std::to_string(account.port) + " ssh-ed25519 "));
    EXPECT_EQ(modeOf(knownHosts()), 0600u);

    // Connecting again with the recorded key leaves the file byte for byte unchanged, with no
    // second entry.
    connect(account);
    EXPECT_EQ(readFile(knownHosts()), recorded);
}

TEST_F(HostKeyTrustTest, AChangedKeyRefusesTheConnectionBeforeLogin) {
    // Record ProFTPD's RSA key under the OpenSSH server's address: to the client the server at that
    // address now offers another key (of another type, too).
    const auto openSsh = requireSftpAccount(SftpServerKind::openSshShell);
    const auto proftpd = requireSftpAccount(SftpServerKind::proftpd);
    // Connecting to ProFTPD records its key as the file's first entry.
    connect(proftpd);
    const auto proftpdEntry = "[127.0.0.1]:" + std::to_string(proftpd.port) + " ";
    const auto openSshEntry = "[127.0.0.1]:" + std::to_string(openSsh.port) + " ";
    auto text = readFile(knownHosts());
    // The file must start with the ProFTPD entry, or the rewrite below would not move its key.
    ASSERT_EQ(text.rfind(proftpdEntry, 0), 0u) << text;
    // The same key line, now under the OpenSSH server's address.
    writeFile(knownHosts(), openSshEntry + text.substr(proftpdEntry.size()));

    // Two attempts: the first refusal must not record the new key, so the second is refused too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            connect(openSsh);
            FAIL() << "a changed host key was accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "SFTP");
            EXPECT_THAT(error.message(),
                        HasSubstr("host key of 127.0.0.1:" + std::to_string(openSsh.port) + " has changed"));
            // The message names the command that accepts a new host key.
            EXPECT_THAT(error.message(), HasSubstr("tarnwick-cli test --accept-new-host-key"));
        }
    }
    // The connection test is refused as well, not only the plain client.
    EXPECT_THROW(ConnectionTester::testSFTP(openSsh.config("/")), Error);
}
