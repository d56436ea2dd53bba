/*
 * Tests the JSON coding of AppGroupConfig, one account's connection record, and also its equality
 * and connectionIdentityFingerprint. Decoding needs host, port, username, password and rootPath
 * with the right JSON types. It fills other keys with defaults when they are absent or null,
 * ignores unknown keys, and throws Error for wrong types or unknown enum spellings. Encoding
 * leaves out an absent date, and a decode of an encode gives back an equal record. The fingerprint
 * covers only connection fields, so dates, secure folder settings, capabilities and the test flag
 * do not change it.
 */
#include "config/AppGroupConfig.h"
#include "platform/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

using namespace tarnwick;
using nlohmann::json;

namespace {

// The smallest record that decodes. Each test starts from its own copy.
json requiredKeysOnly() {
    return {
        {"host", "example"}, {"port", 2222}, {"username", "bob"}, {"password", "pw"}, {"rootPath", "/data"}};
}

} // namespace

TEST(AppGroupConfigCoding, AnOldRecordWithOnlyTheRequiredKeysGetsTheTolerantDefaults) {
    const auto config = decodeAppGroupConfig(requiredKeysOnly());
    EXPECT_EQ(config.host, "example");
    EXPECT_EQ(config.port, 2222);
    EXPECT_EQ(config.protocolType, SyncProtocol::sftp);
    EXPECT_EQ(config.ftpsMode, FTPSMode::explicitTLS);
    EXPECT_FALSE(config.verifyFTPSCertificate);
    EXPECT_FALSE(config.lastModified);
    EXPECT_FALSE(config.secureFolderEnabled);
    EXPECT_EQ(config.secureFolderKeyMode, SecureFolderKeyMode::autoKeychain);
    EXPECT_EQ(config.remoteCapabilities, RemoteCapabilities{});
    // When the key is missing it decodes as true. A newly made config starts with false, as the
    // last test shows.
    EXPECT_TRUE(config.connectionTestCompleted) << "records older than the flag count as tested";
}

TEST(AppGroupConfigCoding, NullsCountAsAbsent) {
    auto object = requiredKeysOnly();
    // Every optional key is set to JSON null rather than removed, and each one must decode as if
    // absent.
    for (const char* key :
         {"protocolType", "verifyFTPSCertificate", "ftpsMode", "lastModified", "secureFolderEnabled",
          "secureFolderKeyMode", "remoteCapabilities", "connectionTestCompleted"})
        object[key] = nullptr;
    const auto config = decodeAppGroupConfig(object);
    EXPECT_EQ(config.protocolType, SyncProtocol::sftp);
    EXPECT_TRUE(config.connectionTestCompleted);
}

TEST(AppGroupConfigCoding, RejectsWhatTheRecordCannotHold) {
    struct Case {
        const char* why;
        std::function<void(json&)> change;
    };
    // Each case breaks one aspect of an otherwise valid record. SFTP shows that enum spellings are
    // case sensitive, and an empty remoteCapabilities object fails because it lacks
    // ftpsListStrategy.
    const Case cases[] = {
        {"missing host", [](json& o) { o.erase("host"); }},
        {"missing rootPath", [](json& o) { o.erase("rootPath"); }},
        {"port as text", [](json& o) { o["port"] = "22"; }},
        {"password as number", [](json& o) { o["password"] = 5; }},
        {"unknown protocol", [](json& o) { o["protocolType"] = "smb"; }},
        {"protocol in other case", [](json& o) { o["protocolType"] = "SFTP"; }},
        {"unknown ftps mode", [](json& o) { o["ftpsMode"] = "auto"; }},
        {"unknown key mode", [](json& o) { o["secureFolderKeyMode"] = "manual"; }},
        {"unknown login method", [](json& o) { o["sftpAuthMethod"] = "kerberos"; }},
        {"key file as number", [](json& o) { o["sshKeyFile"] = 1; }},
        {"capabilities without strategy", [](json& o) { o["remoteCapabilities"] = json::object(); }},
        {"unknown strategy",
         [](json& o) {
             o["remoteCapabilities"] = {{"ftpsListStrategy", "mlst"}};
         }},
        {"not an object", [](json& o) { o = json::array(); }},
    };
    for (const auto& item : cases) {
        auto object = requiredKeysOnly();
        item.change(object);
        EXPECT_THROW(decodeAppGroupConfig(object), Error) << item.why;
    }
}

TEST(AppGroupConfigCoding, IgnoresUnknownKeysAndRoundTripsEveryField) {
    AppGroupConfig config;
    config.host = "dav.example.org";
    config.port = 443;
    config.username = "ann";
    config.password = "s3cr|t";
    config.rootPath = "/remote.php/dav/files/ann";
    config.protocolType = SyncProtocol::webdav;
    config.verifyFTPSCertificate = false;
    config.ftpsMode = FTPSMode::implicitTLS;
    // A fractional date must survive the round trip exactly.
    config.lastModified = 786000000.25;
    config.secureFolderEnabled = true;
    config.secureFolderKeyMode = SecureFolderKeyMode::customPassword;
    // Every field is set away from its default, so a field dropped by encoding or decoding makes
    // the comparison fail.
    config.remoteCapabilities = {true, FTPSListStrategy::nlst, false, true};
    config.connectionTestCompleted = true;
    config.sftpAuthMethod = SftpAuthMethod::keyFile;
    config.sshKeyFile = "/home/ann/.ssh/id_ed25519";
    config.sshJumpHost = "ann@bastion:2222";
    auto encoded = encodeJSON(config);
    // The unknown key is added after encoding, so decoding must skip it.
    encoded["somethingNew"] = 42;
    EXPECT_EQ(decodeAppGroupConfig(encoded), config);
}

TEST(AppGroupConfigCoding, LeavesOutAbsentDateAndUnknownCapabilities) {
    const auto encoded = encodeJSON(AppGroupConfig{});
    EXPECT_FALSE(encoded.contains("lastModified"));
    EXPECT_EQ(encoded["remoteCapabilities"], json({{"ftpsListStrategy", "unknown"}}));
    // A default record encodes to exactly 12 keys, with lastModified left out and capabilities
    // reduced to the strategy unknown.
    EXPECT_EQ(encoded.size(), 12u) << "a password account's record is what it always was";
}

TEST(AppGroupConfigEquality, DatesMakeADifferenceButNotToTheFingerprint) {
    AppGroupConfig first, second;
    second.lastModified = 1.0;
    // Equality compares lastModified, but the fingerprint leaves it out.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.connectionIdentityFingerprint(), second.connectionIdentityFingerprint());
}

TEST(AppGroupConfigFingerprint, JoinsTheEightConnectionFieldsWithBars) {
    AppGroupConfig config;
    config.host = "example";
    config.username = "bob";
    config.verifyFTPSCertificate = false;
    // Protocol, host, port 22, username, an empty fifth field, rootPath /, certificate check false
    // and FTPS mode explicit, joined in that order.
    EXPECT_EQ(config.connectionIdentityFingerprint(), "sftp|example|22|bob||/|false|explicit");

    auto otherPort = config;
    otherPort.port = 2222;
    EXPECT_NE(otherPort.connectionIdentityFingerprint(), config.connectionIdentityFingerprint());

    auto secureFolderToggled = config;
    secureFolderToggled.secureFolderEnabled = true;
    secureFolderToggled.remoteCapabilities.sftpSSHExecSupported = true;
    secureFolderToggled.connectionTestCompleted = true;
    // Secure folder, capability and test flag changes all leave the fingerprint equal.
    EXPECT_EQ(secureFolderToggled.connectionIdentityFingerprint(), config.connectionIdentityFingerprint());
}

TEST(AppGroupConfigFingerprint, AnotherWayToLogInIsAnotherConnection) {
    AppGroupConfig config;
    config.host = "example";
    auto byKey = config;
    byKey.sftpAuthMethod = SftpAuthMethod::keyFile;
    byKey.sshKeyFile = "/k";
    auto otherKey = byKey;
    otherKey.sshKeyFile = "/other";
    auto throughJump = config;
    throughJump.sshJumpHost = "bastion";
    const std::set<std::string> fingerprints = {
        config.connectionIdentityFingerprint(), byKey.connectionIdentityFingerprint(),
        otherKey.connectionIdentityFingerprint(), throughJump.connectionIdentityFingerprint()};
    // Four distinct fingerprints: key login, a different key file and a jump host each count as
    // separate connections.
    EXPECT_EQ(fingerprints.size(), 4u);
}

TEST(AppGroupConfigDefaults, ANewAccountVerifiesCertificatesAndIsUntested) {
    const AppGroupConfig config;
    EXPECT_EQ(config.port, 22);
    EXPECT_EQ(config.rootPath, "/");
    // Newly made accounts check FTPS certificates, while decoded old records default to not
    // checking, as the first test shows.
    EXPECT_TRUE(config.verifyFTPSCertificate);
    EXPECT_FALSE(config.connectionTestCompleted);
}
