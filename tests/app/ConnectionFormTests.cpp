// The connection form's reading rules: ports, trimmed fields, and why a test or a save is refused.
#include "app/ConnectionForm.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// A valid SFTP form whose text fields carry blanks, tabs or newlines around them, so tests can see
// which fields get trimmed and that the password keeps its blanks.
ConnectionFormFields sftpForm() {
    ConnectionFormFields form;
    form.host = "  files.example.org\n";
    form.portStr = "22";
    form.username = " anna ";
    form.password = " keep my blanks ";
    form.rootPath = "\t/home/anna ";
    return form;
}

// parseInteger accepts one optional + or - followed by decimal digits and nothing else, with no
// blanks or hex; it does not check the port range, so -1 and 70000 parse, while a value beyond 64
// bits gives std::nullopt.
TEST(ConnectionFormTest, PortTextIsADecimalWithAnOptionalSignAndNothingElse) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"22", 22},
        {"+22", 22},
        {"-1", -1},
        {"70000", 70000},
        {"", std::nullopt},
        {" 22", std::nullopt},
        {"22 ", std::nullopt},
        {"2 2", std::nullopt},
        {"0x16", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"99999999999999999999", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ConnectionForm::parseInteger(text), expected) << '"' << text << '"';
}

TEST(ConnectionFormTest, CurrentConfigTrimsTheNamesKeepsThePasswordAndNeedsAPortInRange) {
    auto form = sftpForm();
    const auto config = ConnectionForm::currentConfig(form);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->host, "files.example.org");
    EXPECT_EQ(config->username, "anna");
    EXPECT_EQ(config->rootPath, "/home/anna");
    EXPECT_EQ(config->password, " keep my blanks ");
    EXPECT_EQ(config->port, 22);
    EXPECT_FALSE(config->connectionTestCompleted);
    // currentConfig refuses text that does not parse and any port outside 1 to 65535; 0 and 65536
    // lie just outside, and 65535 is accepted.
    for (const auto* port : {"0", "65536", "70000", "", "abc"}) {
        form.portStr = port;
        EXPECT_EQ(ConnectionForm::currentConfig(form), std::nullopt) << port;
    }
    form.portStr = "65535";
    EXPECT_TRUE(ConnectionForm::currentConfig(form));
}

// testPort passes a parsed port on without a range check and falls back to the protocol's usual
// port only when the text does not parse; for FTPS that fallback is 21 even in implicit TLS mode,
// while portTextFor shows 990 for that mode.
TEST(ConnectionFormTest, TheTestTakesThePortUncheckedOrTheProtocolsUsualOne) {
    auto form = sftpForm();
    form.portStr = "70000";
    EXPECT_EQ(ConnectionForm::testPort(form), 70000); // the tester refuses it with its own message
    const auto tested = ConnectionForm::testConfig(form);
    EXPECT_EQ(tested.port, 70000);
    EXPECT_EQ(tested.host, "files.example.org");
    EXPECT_EQ(tested.rootPath, "/home/anna");
    form.portStr = "";
    EXPECT_EQ(ConnectionForm::testPort(form), 22);
    form.protocolType = SyncProtocol::ftps;
    form.ftpsMode = FTPSMode::implicitTLS;
    EXPECT_EQ(ConnectionForm::testPort(form), 21);
    EXPECT_EQ(ConnectionForm::testConfig(form).port, 21);
    form.protocolType = SyncProtocol::webdav;
    EXPECT_EQ(ConnectionForm::testPort(form), 443);
}

TEST(ConnectionFormTest, ProtocolAndModeChangesShowTheirUsualPorts) {
    EXPECT_EQ(ConnectionForm::portTextFor(SyncProtocol::sftp, FTPSMode::implicitTLS), "22");
    EXPECT_EQ(ConnectionForm::portTextFor(SyncProtocol::webdav, FTPSMode::explicitTLS), "443");
    EXPECT_EQ(ConnectionForm::portTextFor(SyncProtocol::ftps, FTPSMode::explicitTLS), "21");
    EXPECT_EQ(ConnectionForm::portTextFor(SyncProtocol::ftps, FTPSMode::implicitTLS), "990");
}

// saveRefusal reports one problem at a time: with Secure Folder on and no custom password that
// message comes first, a blank root path then takes its place, and an invalid port outranks both.
// testRefusal shares the root path check.
TEST(ConnectionFormTest, SaveRefusalsComeInTheirOrder) {
    auto form = sftpForm();
    EXPECT_EQ(ConnectionForm::saveRefusal(form), std::nullopt);
    form.secureFolderEnabled = true;
    form.secureFolderKeyMode = SecureFolderKeyMode::customPassword;
    EXPECT_EQ(ConnectionForm::saveRefusal(form), "Enter a password for Secure Folder");
    form.rootPath = "   ";
    EXPECT_EQ(ConnectionForm::testRefusal(form), "Root path is required for SFTP");
    EXPECT_EQ(ConnectionForm::saveRefusal(form), "Root path is required for SFTP");
    form.portStr = "70000";
    EXPECT_EQ(ConnectionForm::saveRefusal(form), "Invalid port");
    // Only SFTP needs a root.
    form = sftpForm();
    form.protocolType = SyncProtocol::webdav;
    form.rootPath = "   ";
    EXPECT_EQ(ConnectionForm::testRefusal(form), std::nullopt);
    EXPECT_EQ(ConnectionForm::saveRefusal(form), std::nullopt);
}

} // namespace
