// Re-encrypting the secure folder against the loopback OpenSSH server: the guards, one failing upload
// among several, hidden files left alone, no sealed copy left behind, and server copies that only the
// new key opens.
#include "SftpTestServers.h"

#include "platform/EventLoop.h"
#include "remote/RemoteClientFactory.h"
#include "securefolder/SecureFolderCrypto.h"
#include "sync/SecureFolderReencryption.h"

#include <cstring>
#include <gmock/gmock.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What the completion handed back: the success flag and its optional message. reencrypt returns
// {false, "no completion"} when nothing arrived within 60 s.
struct Outcome {
    bool success = false;
    std::optional<std::string> message;
};

// Each test gets an isolated home, the fixture's event loop installed as the main queue, the
// openSshShell server's account, a fresh server folder, and a configuration rooted in that folder.
// The configuration is marked as connection-tested, so the guards let it through unless a test
// changes that.
class SecureFolderReencryptionTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // Installed before any re-encryption runs, because the completion is expected on loop_'s
        // main thread.
        MainQueue::install(&loop_);
        account_ = requireSftpAccount(SftpServerKind::openSshShell);
        server_.emplace(*account_);
        config_ = account_->config(server_->remote());
        // Defaults to passing the connection-test guard; GuardsAnswerAtOnceWithoutConnecting
        // clears it for one case.
        config_.connectionTestCompleted = true;
        fs::create_directories(drive());
        fs::create_directories(temporary());
    }

    // drive() plays the mounted drive's root, and the secure folder sits below it as "@TarnVault".
    // temporary() is where sealed copies wait; tests require it to be empty afterwards.
    fs::path drive() const { return home() / "drive"; }
    fs::path temporary() const { return home() / "tmp"; }

    // Runs one re-encryption to its completion, counting the clients it made.
    Outcome reencrypt(bool isCurrentAccount = true, bool mounted = true) {
        // With mounted == false the drive-root provider answers nullopt, which gives the "Drive
        // not available." answer.
        const auto driveRoot = mounted ? std::optional(drive()) : std::nullopt;
        // The re-encryption is given a drive-root provider, a client factory that counts each
        // client it makes, and the temporary folder. The lambdas capture locals by reference,
        // which holds because the loop is run to completion before this function returns.
        SecureFolderReencryption reencryption({[&] { return driveRoot; },
                                               [&](const AppGroupConfig& config) {
                                                   ++clientsMade_;
                                                   return makeRemoteClient(config);
                                               },
                                               temporary()});
        std::optional<Outcome> outcome;
        reencryption.reencryptSecureFolder(Uuid::generate(), config_, newKey_, isCurrentAccount,
                                           [&](bool success, std::optional<std::string> message) {
                                               EXPECT_TRUE(loop_.isMainThread());
                                               EXPECT_FALSE(outcome.has_value()) << "completion called twice";
                                               outcome = Outcome{success, std::move(message)};
                                           });
        // An empty outcome right after the call shows the completion was posted to the loop, even
        // for an immediate guard refusal.
        EXPECT_FALSE(outcome.has_value()) << "the completion must be posted, not called in place";
        EXPECT_TRUE(loop_.runUntil([&] { return outcome.has_value(); }, 60s));
        // Draining the loop after the first completion lets a second, late completion trip the
        // "called twice" check.
        loop_.runUntilIdle();
        return outcome.value_or(Outcome{false, "no completion"});
    }

    // Reads the server's copy straight from its local path and decrypts it with the given key. A
    // wrong key throws Error, as the failing-upload test relies on.
    std::string serverCopyOpenedWith(const std::string& relative, const SecureFolderKey& key) const {
        const auto sealed = readFile(server_->local() / relative);
        const std::vector<std::uint8_t> bytes(sealed.begin(), sealed.end());
        const auto plain = SecureFolderCrypto::decrypt(bytes, key);
        return std::string(plain.begin(), plain.end());
    }

    EventLoop loop_;
    std::optional<SftpTestAccount> account_;
    std::optional<ServerFolder> server_;
    AppGroupConfig config_;
    // Two independent keys: the server copies are sealed with oldKey_, and newKey_ is what the
    // re-encryption must leave them under.
    SecureFolderKey oldKey_ = SecureFolderCrypto::generateKey();
    SecureFolderKey newKey_ = SecureFolderCrypto::generateKey();
    // Counts factory calls across the whole test; zero proves no connection was attempted.
    int clientsMade_ = 0;
};

TEST_F(SecureFolderReencryptionTest, GuardsAnswerAtOnceWithoutConnecting) {
    // The folder holds a file, so each refusal comes from a guard and not from having nothing to
    // re-encrypt.
    writeFile(drive() / "@TarnVault" / "a.txt", "a");
    struct Case {
        bool isCurrentAccount;
        bool connectionTested;
        bool mounted;
        std::string message;
    };
    const std::vector<Case> cases = {
        {false, true, true, "Use this account (tap Use) and sync first, then Re-encrypt."},
        {true, false, true, "Run connection test in Settings first."},
        {true, true, false, "Drive not available."},
    };
    for (const auto& c : cases) {
        config_.connectionTestCompleted = c.connectionTested;
        const auto outcome = reencrypt(c.isCurrentAccount, c.mounted);
        EXPECT_FALSE(outcome.success) << c.message;
        EXPECT_EQ(outcome.message, c.message);
    }
    // The count is cumulative over all three cases and must still be zero.
    EXPECT_EQ(clientsMade_, 0);
}

// An empty subfolder, a dot file inside the folder and a file outside it are all that exists. None
// of them is work, so the run succeeds with no message and no client.
TEST_F(SecureFolderReencryptionTest, EmptySecureFolderSucceedsWithoutConnecting) {
    fs::create_directories(drive() / "@TarnVault" / "empty sub");
    writeFile(drive() / "@TarnVault" / ".hidden", "not taking part");
    writeFile(drive() / "outside.txt", "plain file outside the folder");
    const auto outcome = reencrypt();
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, std::nullopt);
    EXPECT_EQ(clientsMade_, 0);
}

TEST_F(SecureFolderReencryptionTest, OneFailingUploadIsCountedAndTheOthersEndUnderTheNewKeyOnly) {
    writeFile(drive() / "@TarnVault" / "a.txt", "first secret");
    writeFile(drive() / "@TarnVault" / "locked" / "b.txt", "second secret");
    writeFile(drive() / "@TarnVault" / "deeper" / "c d.txt", "third secret");
    writeFile(drive() / "@TarnVault" / ".hidden", "hidden file");
    writeFile(drive() / "plain.txt", "outside the secure folder");
    // The server's copies under the old key; one folder the account may read but not write into.
    for (const auto& [name, content] : {std::pair{"a.txt", "first secret"},
                                        {"locked/b.txt", "second secret"},
                                        {"deeper/c d.txt", "third secret"}}) {
        // Seals each plaintext with oldKey_ and places it under ".@TarnVault/", the server-side
        // name the assertions read the secure folder from.
        const auto sealed = SecureFolderCrypto::encrypt(
            std::vector<std::uint8_t>(content, content + std::strlen(content)), oldKey_);
        server_->put(std::string(".@TarnVault/") + name, std::string(sealed.begin(), sealed.end()));
    }
    // "locked" becomes 0755 and b.txt owner-read-only, and the chown below hands the folder to
    // root. The account can still read b.txt but cannot replace it, so exactly that upload fails.
    fs::permissions(server_->local() / ".@TarnVault" / "locked",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(server_->local() / ".@TarnVault" / "locked" / "b.txt", fs::perms::owner_read);
    ::chown((server_->local() / ".@TarnVault" / "locked").c_str(), 0, 0);

    const auto outcome = reencrypt();

    EXPECT_FALSE(outcome.success);
    // Only b.txt is counted as failed.
    EXPECT_EQ(outcome.message, "1 file(s) failed. See debug log.");
    // A single client serves every upload in the run.
    EXPECT_EQ(clientsMade_, 1);
    EXPECT_EQ(serverCopyOpenedWith(".@TarnVault/a.txt", newKey_), "first secret");
    EXPECT_EQ(serverCopyOpenedWith(".@TarnVault/deeper/c d.txt", newKey_), "third secret");
    // The old key no longer opens a.txt, so its copy was replaced and not kept beside the new one.
    EXPECT_THROW(serverCopyOpenedWith(".@TarnVault/a.txt", oldKey_), Error);
    // The failed file keeps its old encryption; nothing else appears on the server.
    EXPECT_EQ(serverCopyOpenedWith(".@TarnVault/locked/b.txt", oldKey_), "second secret");
    // The dot file inside the folder and the plain file outside it are never uploaded.
    EXPECT_FALSE(fs::exists(server_->local() / ".@TarnVault" / ".hidden"));
    EXPECT_FALSE(fs::exists(server_->local() / "plain.txt"));
    EXPECT_TRUE(fs::is_empty(temporary())) << "a sealed copy was left behind";
    // The drive keeps its plain copies.
    EXPECT_EQ(readFile(drive() / "@TarnVault" / "a.txt"), "first secret");
}

// A wrong password makes the connection fail. The message is whatever the error carried, so only
// its presence is checked, along with an empty temporary folder.
TEST_F(SecureFolderReencryptionTest, ConnectFailureEndsWithTheErrorsMessage) {
    writeFile(drive() / "@TarnVault" / "a.txt", "a");
    config_.password = "not the password";
    const auto outcome = reencrypt();
    EXPECT_FALSE(outcome.success);
    ASSERT_TRUE(outcome.message.has_value());
    EXPECT_FALSE(outcome.message->empty());
    EXPECT_TRUE(fs::is_empty(temporary()));
}

} // namespace
