// SFTP logins the way Linux users make them: key files, ssh-agent, ~/.ssh/config aliases, a jump host,
// host keys from ~/.ssh/known_hosts; each against real servers, with list, upload and download.
#include "SftpTestServers.h"

#include "remote/ConnectionTester.h"
#include "remote/RemoteClientFactory.h"
#include "remote/sftp/SshKeyPassphrases.h"

#include <csignal>
#include <gmock/gmock.h>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Returns runShellCommand's result for a shell command line; callers pick printed text out of it,
// such as ssh-keygen's fingerprint line and ssh-agent's environment settings.
std::string mustRun(const std::string& command) {
    return runShellCommand(command);
}

// The SHA256 fingerprint of a public key as `ssh-keygen -l` prints it.
std::string fingerprintOf(const std::filesystem::path& publicKey) {
    // The result runs from "SHA256:" up to the next space. For example, the line "256 SHA256:abc
    // user@box (ED25519)" gives "SHA256:abc", the form the tester's host key notes are compared
    // with.
    const auto line = mustRun("ssh-keygen -l -E sha256 -f '" + publicKey.string() + "'");
    const auto start = line.find("SHA256:");
    return line.substr(start, line.find(' ', start) - start);
}

// Gives each test its own agent and runtime setup. SetUp saves SSH_AUTH_SOCK and XDG_RUNTIME_DIR,
// clears the agent socket so no agent from outside the test is found, and points the runtime
// folder into the test home. TearDown stops any agent the test started and puts both variables
// back.
class SshLoginTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        // Saved before they are changed so TearDown can restore them; nullopt records that the
        // variable was unset, and restore then unsets it again.
        savedAgentSocket_ = getenvText("SSH_AUTH_SOCK");
        savedRuntimeDir_ = getenvText("XDG_RUNTIME_DIR");
        ::unsetenv("SSH_AUTH_SOCK");
        ::setenv("XDG_RUNTIME_DIR", (home() / "run").c_str(), 1);
        // The runtime folder holds the socket startAgent makes, and the agent test later moves
        // that socket to the name a session agent has there.
        std::filesystem::create_directories(home() / "run");
        // ~/.ssh is created private to the user (0700), like a user's own folder.
        std::filesystem::create_directories(sshFolder());
        ::chmod(sshFolder().c_str(), 0700);
    }
    void TearDown() override {
        // Only a test that called startAgent has a pid here; the agent is a separate process and
        // would otherwise outlive the test.
        if (agentPid_ > 0)
            ::kill(agentPid_, SIGTERM);
        restore("SSH_AUTH_SOCK", savedAgentSocket_);
        restore("XDG_RUNTIME_DIR", savedRuntimeDir_);
        IsolatedHomeTest::TearDown();
    }

    std::filesystem::path sshFolder() const { return home() / ".ssh"; }

    // A key made by ssh-keygen: type "ed25519", "ecdsa" or "rsa"; format "" (OpenSSH) or "PEM".
    std::filesystem::path makeKey(const std::string& name, const std::string& type,
                                  const std::string& format = "", const std::string& passphrase = "") const {
        // The public half is expected beside the key as name.pub, which publicKeyOf reads; callers
        // pass the path returned here as the key file.
        const auto path = sshFolder() / name;
        makeSshKey(path, type, format, passphrase);
        return path;
    }
    static std::string publicKeyOf(const std::filesystem::path& key) {
        return readFile(key.string() + ".pub");
    }

    // Starts from the account's password setup for the given root, then empties the password so a
    // success can only come from the key file.
    static AppGroupConfig keyConfig(const SftpTestAccount& account, const std::filesystem::path& key,
                                    const std::string& root) {
        auto config = account.config(root);
        config.password.clear();
        config.sftpAuthMethod = SftpAuthMethod::keyFile;
        config.sshKeyFile = key.string();
        return config;
    }

    // Lists, uploads and downloads through a client made for the account as a sync run makes it.
    static void listUploadAndDownload(const AppGroupConfig& config, const ServerFolder& folder) {
        // The single server file is put first so the listing must hold exactly one entry. Callers
        // that reuse a folder must remove up.txt between calls, or the next listing finds two
        // entries.
        folder.put("there.txt", "on the server");
        auto client = makeRemoteClient(config);
        // For key and agent configs the password passed here is empty; the client made from the
        // config decides how it logs in.
        client->connect(config.host, config.port, config.username, config.password);
        const auto listing = client->listRecursive(folder.remote());
        ASSERT_EQ(listing.entries.size(), 1u);
        EXPECT_EQ(listing.entries.front().path, "there.txt");
        TemporaryFolder local;
        writeFile(local.path() / "up.txt", "from here");
        client->upload(local.path() / "up.txt", folder.remote("up.txt"));
        // The upload is checked through the server folder's local path, not through the client, so
        // it proves the bytes reached the server.
        EXPECT_EQ(readFile(folder.local() / "up.txt"), "from here");
        client->download(folder.remote("there.txt"), local.path() / "down.txt");
        EXPECT_EQ(readFile(local.path() / "down.txt"), "on the server");
    }

    // Starts a real ssh-agent for this test; SSH_AUTH_SOCK names it.
    std::string startAgent() {
        // The socket lives in the test's runtime folder, so it is removed along with the test
        // home.
        const auto socket = (home() / "run" / "agent.sock").string();
        // ssh-agent -s prints shell lines such as "SSH_AGENT_PID=4242; export SSH_AGENT_PID;". The
        // 14 skipped characters are the length of "SSH_AGENT_PID=", and stoi stops at the ';',
        // giving 4242.
        const auto output = mustRun("ssh-agent -s -a '" + socket + "'");
        const auto pid = output.find("SSH_AGENT_PID=");
        agentPid_ = std::stoi(output.substr(pid + 14));
        ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
        return socket;
    }
    // ssh-add finds the agent through SSH_AUTH_SOCK, so startAgent must run first.
    static void addToAgent(const std::filesystem::path& key) { mustRun("ssh-add -q '" + key.string() + "'"); }

    static std::vector<std::string> testNotes(const AppGroupConfig& config,
                                              const ConnectionTester::ConnectionTestOptions& options = {}) {
        // A failed login comes out as a thrown Error, not as notes, so a test that expects notes
        // fails on it instead.
        return ConnectionTester::testSFTPWithNotes(config, options).notes;
    }
    static std::string testFailure(const AppGroupConfig& config) {
        // Returns the Error's message, or the text "the test passed" when nothing was thrown, so a
        // HasSubstr check shows that text when a login that should fail succeeds.
        try {
            ConnectionTester::testSFTPWithNotes(config, {});
        } catch (const Error& error) {
            return error.message();
        }
        return "the test passed";
    }

private:
    // Keeps an unset variable (nullopt) apart from one set to an empty value.
    static std::optional<std::string> getenvText(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> savedAgentSocket_, savedRuntimeDir_;
    int agentPid_ = 0;
};

} // namespace

TEST_F(SshLoginTest, KeyFilesOfEveryKindAndFormatLogInListUploadAndDownload) {
    const auto account = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    ServerFolder folder(account);
    // First shows this account refuses the password, so every later success below comes from a
    // key.
    EXPECT_THAT(testFailure(account.config(folder.remote())), HasSubstr("Authentication failed"))
        << "the key-only user took a password";
    struct KeyCase {
        std::string name, type, format, passphrase;
    };
    // Three key types in OpenSSH format, two in PEM, and two protected by a passphrase, one of
    // each format.
    const std::vector<KeyCase> cases = {
        {"id_ed25519", "ed25519", "", ""},
        {"id_ecdsa", "ecdsa", "", ""},
        {"id_rsa", "rsa", "", ""},
        {"rsa_pem", "rsa", "PEM", ""},
        {"ecdsa_pem", "ecdsa", "PEM", ""},
        {"sealed_ed25519", "ed25519", "", "correct horse"},
        {"sealed_rsa_pem", "rsa", "PEM", "battery staple"},
    };
    for (const auto& key : cases) {
        SCOPED_TRACE(key.name);
        const auto path = makeKey(key.name, key.type, key.format, key.passphrase);
        account.authorizeKey(publicKeyOf(path));
        // The passphrase is saved before the test runs, so the tester opens the key without being
        // handed a passphrase.
        if (!key.passphrase.empty())
            saveKeyPassphrase(path, key.passphrase);
        const auto config = keyConfig(account, path, folder.remote());
        EXPECT_THAT(testNotes(config), testing::Contains("Logged in with key ~/.ssh/" + key.name + "."));
        listUploadAndDownload(config, folder);
        // Removed so that the next case's listing again finds only there.txt.
        std::filesystem::remove(folder.local() / "up.txt");
    }
}

TEST_F(SshLoginTest, KeyFileProblemsSayWhatToDoWithoutAsking) {
    const auto account = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    // good and sealed are authorised; stranger is not; open is authorised but, after the chmod
    // below, readable by group and others.
    const auto good = makeKey("good", "ed25519");
    account.authorizeKey(publicKeyOf(good));
    const auto sealed = makeKey("sealed", "ed25519", "", "the passphrase");
    account.authorizeKey(publicKeyOf(sealed));
    const auto stranger = makeKey("stranger", "ed25519");
    const auto open = makeKey("open", "ed25519");
    account.authorizeKey(publicKeyOf(open));
    ::chmod(open.c_str(), 0644);

    struct FailureCase {
        std::filesystem::path key;
        std::optional<std::string> passphrase;
        std::string says;
    };
    // Each case is a key problem and the text its error must contain. Both sealed cases depend on
    // no passphrase having been saved in this test.
    const std::vector<FailureCase> cases = {
        {sshFolder() / "missing", std::nullopt, "The key file ~/.ssh/missing cannot be read"},
        {open, std::nullopt, "chmod 600 ~/.ssh/open"},
        {good.string() + ".pub", std::nullopt, "holds no private key"},
        {sealed, std::nullopt, "protected by a passphrase, and none is saved"},
        {sealed, "not the passphrase", "does not open it"},
        {stranger, std::nullopt,
         "accepted none of the keys offered for " + account.username + " (key ~/.ssh/stranger)"},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.says);
        ConnectionTester::ConnectionTestOptions options;
        // nullopt means no passphrase is given for this run.
        options.sshKeyPassphrase = failure.passphrase;
        try {
            ConnectionTester::testSFTPWithNotes(keyConfig(account, failure.key, "/"), options);
            ADD_FAILURE() << "the test passed";
        } catch (const Error& error) {
            EXPECT_THAT(error.message(), HasSubstr(failure.says));
        }
    }
    // The same sealed key logs in once the right passphrase is given, so its two failures above
    // came from the passphrase alone.
    ConnectionTester::ConnectionTestOptions typed;
    typed.sshKeyPassphrase = "the passphrase";
    EXPECT_NO_THROW(ConnectionTester::testSFTPWithNotes(keyConfig(account, sealed, "/"), typed));
}

TEST_F(SshLoginTest, TheAgentsKeysAreTriedInTurn) {
    const auto account = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    ServerFolder folder(account);
    startAgent();
    // The unauthorised key is added first, so the login must go past a refused key to the next
    // one.
    addToAgent(makeKey("refused", "ecdsa"));
    const auto accepted = makeKey("accepted", "ed25519");
    addToAgent(accepted);
    account.authorizeKey(publicKeyOf(accepted));
    std::filesystem::remove(accepted); // the agent holds it; no file is read

    auto config = account.config(folder.remote());
    config.password.clear();
    config.sftpAuthMethod = SftpAuthMethod::agent;
    // No key file is set; with the file gone, only the agent's key can log in.
    EXPECT_THAT(testNotes(config), testing::Contains("Logged in with the SSH agent's key accepted."));
    listUploadAndDownload(config, folder);
}

TEST_F(SshLoginTest, AnAgentThatIsMissingOrEmptySaysWhatToDo) {
    const auto account = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    auto config = account.config("/");
    config.sftpAuthMethod = SftpAuthMethod::agent;
    // SetUp left SSH_AUTH_SOCK unset and the runtime folder without a socket, so no agent can be
    // found at all.
    EXPECT_THAT(testFailure(config), HasSubstr("No SSH agent is running for this session"));

    ::setenv("SSH_AUTH_SOCK", (home() / "run" / "gone.sock").c_str(), 1);
    EXPECT_THAT(testFailure(config), HasSubstr("does not answer"));

    // A live agent with no keys added yet.
    const auto socket = startAgent();
    EXPECT_THAT(testFailure(config), HasSubstr("The SSH agent at " + socket + " holds no keys"));

    // A daemon started without SSH_AUTH_SOCK finds the session's agent in the runtime folder.
    const auto key = makeKey("found", "ed25519");
    addToAgent(key);
    account.authorizeKey(publicKeyOf(key));
    // Renaming the socket file keeps the running agent reachable under the new name. With
    // SSH_AUTH_SOCK unset, only the runtime folder can lead the tester to it.
    std::filesystem::rename(socket, home() / "run" / "ssh-agent.socket");
    ::unsetenv("SSH_AUTH_SOCK");
    EXPECT_THAT(testNotes(config), testing::Contains("Logged in with the SSH agent's key found."));
}

TEST_F(SshLoginTest, AConfigAliasGivesHostPortUserAndKeyAndTheAccountsOwnFieldsWin) {
    const auto account = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    ServerFolder folder(account);
    // The name matches IdentityFile ~/.ssh/alias_%h below, where %h becomes the HostName
    // 127.0.0.1.
    const auto key = makeKey("alias_127.0.0.1", "ed25519");
    account.authorizeKey(publicKeyOf(key));
    makeKey("id_ed25519",
            "ed25519"); // not authorised; IdentitiesOnly keeps the agent out, the file list decides
    // The Include comes before Host *, so the included file's User is read first and wins over
    // nobody-here, since the first value given for a setting is the one used.
    writeFile(sshFolder() / "config",
              "# the user's own file\nInclude conf.d/*.conf\nHost *\n    User nobody-here\n");
    // The first block lists a negated pattern that tw-alias matches, so its Port 1 does not apply.
    // The second block names two aliases and uses the HostName=value form.
    writeFile(sshFolder() / "conf.d" / "tarnwick.conf",
              "Host other !tw-* \n  Port 1\nHost tw-alias tw-other\n  HostName=127.0.0.1\n  Port " +
                  std::to_string(account.port) + "\n  User " + account.username +
                  "\n  IdentityFile ~/.ssh/alias_%h\n  IdentitiesOnly yes\n");

    // Only the alias and root are set; host name, port, user and key must all come from the ssh
    // config.
    AppGroupConfig config;
    config.host = "tw-alias";
    config.rootPath = folder.remote();
    EXPECT_THAT(testNotes(config), testing::Contains("Logged in with key ~/.ssh/alias_127.0.0.1."));
    listUploadAndDownload(config, folder);

    // A user set on the account takes precedence over the alias's User, so the refusal names
    // someone-else.
    config.username = "someone-else";
    EXPECT_THAT(testFailure(config), HasSubstr("for someone-else"));
}

TEST_F(SshLoginTest, AHostNameThatIsNeitherAServerNorAnAliasSaysSo) {
    // Only tw-known is named, so tw-unknown-alias matches no Host entry.
    writeFile(sshFolder() / "config", "Host tw-known\n  HostName 127.0.0.1\n");
    AppGroupConfig config;
    config.host = "tw-unknown-alias";
    config.username = "ann";
    EXPECT_THAT(testFailure(config), HasSubstr("no Host entry of ~/.ssh/config names it"));
}

TEST_F(SshLoginTest, HostKeysTheUsersKnownHostsRecordAreTrustedHashedOrNot) {
    const auto account = requireSftpAccount(SftpServerKind::openSshShell);
    const auto hostKey = requiredServerSetting("sshd", "HOST_KEY") + ".pub";
    const auto fingerprint = fingerprintOf(hostKey);
    // The "[host]:port key" form that known_hosts uses for a server on a port other than 22.
    const auto entry = "[127.0.0.1]:" + std::to_string(account.port) + " " + readFile(hostKey);
    for (const bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed" : "plain");
        // Lines libssh2 cannot read come first: they must not make the file useless.
        writeFile(sshFolder() / "known_hosts", "@cert-authority *.example.org ssh-ed25519 AAAA\n"
                                               "example.org sk-ssh-ed25519@openssh.com AAAAGnNr\n" +
                                                   entry);
        // ssh-keygen -H rewrites the file in place with host names hashed.
        if (hashed)
            mustRun("ssh-keygen -q -H -f '" + (sshFolder() / "known_hosts").string() + "'");
        // The plain address is absent only when hashing took place, so this proves which case
        // runs.
        ASSERT_EQ(readFile(sshFolder() / "known_hosts").find("127.0.0.1") == std::string::npos, hashed);
        EXPECT_THAT(testNotes(account.config("/")),
                    testing::Contains("The server's host key ED25519 " + fingerprint +
                                      " is trusted by ~/.ssh/known_hosts."));
        // A key trusted through the user's file is not also copied into the program's own
        // known_hosts.
        EXPECT_FALSE(std::filesystem::exists(dataFolder() / "known_hosts"));
    }
    // A key the user's file records otherwise is refused, whatever the own file says.
    const auto jumpKey = requiredServerSetting("sshd", "JUMP_HOST_KEY") + ".pub";
    // Records the jump server's key for this server's address, so the key the server offers no
    // longer matches the one on record.
    writeFile(sshFolder() / "known_hosts",
              "[127.0.0.1]:" + std::to_string(account.port) + " " + readFile(jumpKey));
    const auto refusal = testFailure(account.config("/"));
    EXPECT_THAT(refusal, HasSubstr("has changed"));
    EXPECT_THAT(refusal, HasSubstr("ECDSA " + fingerprintOf(jumpKey)));
}

TEST_F(SshLoginTest, AChangedKeyShowsBothFingerprintsAndIsAcceptedOnlyOnRequest) {
    const auto account = requireSftpAccount(SftpServerKind::openSshShell);
    const auto hostKey = requiredServerSetting("sshd", "HOST_KEY") + ".pub";
    const auto jumpKey = requiredServerSetting("sshd", "JUMP_HOST_KEY") + ".pub";
    const auto offered = "ED25519 " + fingerprintOf(hostKey);
    // The first connection has no record anywhere, so the key is trusted and written to the
    // program's own known_hosts.
    EXPECT_THAT(testNotes(account.config("/")), testing::Contains("The server's host key " + offered +
                                                                  " was trusted on first use and recorded."));

    // Replaces that record with a different key for the same address, so the server now looks
    // changed.
    writeFile(dataFolder() / "known_hosts",
              "[127.0.0.1]:" + std::to_string(account.port) + " " + readFile(jumpKey));
    const auto refusal = testFailure(account.config("/"));
    EXPECT_THAT(refusal, HasSubstr("the key on record is ECDSA " + fingerprintOf(jumpKey)));
    EXPECT_THAT(refusal, HasSubstr("the server now offers " + offered));
    EXPECT_THAT(refusal, HasSubstr("tarnwick-cli test --accept-new-host-key"));

    // Only with this option is the changed key taken; without it the run above fails.
    ConnectionTester::ConnectionTestOptions accept;
    accept.acceptNewHostKey = true;
    EXPECT_THAT(testNotes(account.config("/"), accept),
                testing::Contains("The server's new host key " + offered + " was accepted and recorded."));
    // A plain run afterwards matches the new record.
    EXPECT_THAT(testNotes(account.config("/")),
                testing::Contains("The server's host key " + offered + " is the one recorded on first use."));
    // The old ECDSA record is replaced, not kept beside the new one.
    EXPECT_THAT(readFile(dataFolder() / "known_hosts"), Not(HasSubstr("ecdsa")));
}

TEST_F(SshLoginTest, AJumpHostCarriesTheSessionAndBothHostKeysAreChecked) {
    const auto account = requireSftpAccount(SftpServerKind::openSshKeyOnly);
    const auto jumpPort = requiredServerSetting("sshd", "JUMP_PORT");
    ServerFolder folder(account);
    const auto key = makeKey("id_ed25519", "ed25519", "", "jump passphrase");
    account.authorizeKey(publicKeyOf(key));
    saveKeyPassphrase(key, "jump passphrase");
    auto config = keyConfig(account, key, folder.remote());
    // The jump host is given as user@host:port.
    config.sshJumpHost = account.username + "@127.0.0.1:" + jumpPort;

    const auto notes = testNotes(config);
    EXPECT_THAT(notes, testing::Contains("Logged in with key ~/.ssh/id_ed25519."));
    EXPECT_THAT(notes, testing::Contains("Connected through the jump host " + config.sshJumpHost + "."));
    // Both hops' host keys are recorded, each under its own port: the jump host's ECDSA key and
    // the server's ED25519 key.
    const auto recorded = readFile(dataFolder() / "known_hosts");
    EXPECT_THAT(recorded, HasSubstr("[127.0.0.1]:" + jumpPort + " ecdsa-sha2-nistp256 "));
    EXPECT_THAT(recorded, HasSubstr("[127.0.0.1]:" + std::to_string(account.port) + " ssh-ed25519 "));
    listUploadAndDownload(config, folder);

    // The jump host keeps OpenSSH's default, which refuses RSA signatures made with SHA-1 (and, like
    // OpenSSH, it would try ~/.ssh/id_ed25519 next: gone).
    std::filesystem::remove(key);
    // An RSA key made by makeKey's default for "rsa", refused by the jump host as the comment
    // above says.
    const auto rsa = makeKey("id_rsa", "rsa");
    account.authorizeKey(publicKeyOf(rsa));
    auto rsaConfig = keyConfig(account, rsa, folder.remote());
    rsaConfig.sshJumpHost = config.sshJumpHost;
    const auto rsaRefusal = testFailure(rsaConfig);
    EXPECT_THAT(rsaRefusal, HasSubstr("Logging in to the jump host"));
    EXPECT_THAT(rsaRefusal, HasSubstr("unless they allow \"ssh-rsa\""));

    // The jump host's key is held to the same rule as the server's.
    const auto hostKey = requiredServerSetting("sshd", "HOST_KEY") + ".pub";
    // Puts the server's key on record for the jump host's port, so the jump host's own key looks
    // changed.
    writeFile(dataFolder() / "known_hosts", "[127.0.0.1]:" + jumpPort + " " + readFile(hostKey));
    const auto refusal = testFailure(config);
    EXPECT_THAT(refusal, HasSubstr("jump host"));
    EXPECT_THAT(refusal, HasSubstr("has changed"));

    // Two jump hosts separated by a comma must be refused with a message about the chain.
    config.sshJumpHost = "a@127.0.0.1:1,b@127.0.0.1:2";
    EXPECT_THAT(testFailure(config), HasSubstr("chain of jump hosts"));
}

TEST_F(SshLoginTest, ProftpdTakesAKeyToo) {
    const auto account = requireSftpAccount(SftpServerKind::proftpd);
    ServerFolder folder(account);
    const auto key = makeKey("id_ecdsa", "ecdsa");
    // ssh-keygen -e converts the public key to the RFC 4716 form, which is the form this server is
    // given.
    account.authorizeKey(mustRun("ssh-keygen -e -f '" + key.string() + ".pub'"));
    const auto config = keyConfig(account, key, folder.remote());
    EXPECT_THAT(testNotes(config), testing::Contains("Logged in with key ~/.ssh/id_ecdsa."));
    listUploadAndDownload(config, folder);
}
