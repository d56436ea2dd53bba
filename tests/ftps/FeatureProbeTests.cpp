/*
 * Unit tests for the FTPS feature probe and for the checks the FTPS connection tester runs on its
 * inputs. listStrategyFromFeatures turns FEAT reply text into a listing strategy. runCurlFeat is
 * driven through an injected launcher lambda that records the ChildProcessRequest and returns
 * canned curl output, so no process starts. The last test shows that a bad host, port or username
 * makes testFTPS throw a Tarnwick error with code 2.
 */
#include "remote/ConnectionTester.h"
#include "remote/ftps/FTPSFeatureProbe.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(FTPSFeatureProbe, StrategyFromFeatures) {
    // Each case pairs FEAT text with the strategy it must give. A lower-case "mlst" line still
    // gives mlsd, NLST without MLSD gives nlst, and text naming neither, including empty text,
    // gives unknown.
    const std::vector<std::pair<std::string, FTPSListStrategy>> cases = {
        {"211-Features:\n MLSD\n211 End\n", FTPSListStrategy::mlsd},
        {" mlst type*;size*;\n", FTPSListStrategy::mlsd},
        {" NLST\n SIZE\n", FTPSListStrategy::nlst},
        {"211-Features:\n EPSV\n PASV\n UTF8\n", FTPSListStrategy::unknown},
        {"", FTPSListStrategy::unknown},
    };
    for (const auto& [features, strategy] : cases)
        EXPECT_EQ(ftps::listStrategyFromFeatures(features), strategy) << features;
}

TEST(FTPSFeatureProbe, ProbeReadsOnlyServerRepliesAndKeepsCredentialsOffTheCommandLine) {
    ChildProcessRequest seen;
    // Stands in for process creation. It keeps a copy of the request for the checks below and
    // returns curl's verbose transcript shape: "> " for sent lines, "< " for server replies and "*
    // " for curl's own notes.
    const auto launcher = [&](const ChildProcessRequest& request) {
        seen = request;
        ChildProcessResult result;
        // A password that mentions MLSD must not change the strategy: only "< " lines count.
        result.standardOutput =
            "> PASS ****\n> FEAT\n< 211-Features:\n<  EPSV\n< 211 End\n* Connection left intact\n";
        return result;
    };
    AppGroupConfig config;
    config.host = "127.0.0.1";
    config.port = 990;
    config.username = "anna";
    config.password = "MLSD-secret";
    config.ftpsMode = FTPSMode::implicitTLS;
    const auto features = ftps::runCurlFeat(config, launcher);
    // Only the "< " lines survive, with the prefix and the feature line's leading space removed
    // ("<  EPSV" becomes "EPSV"). The PASS line and curl's note therefore never reach the strategy
    // parser.
    EXPECT_EQ(features, "211-Features:\nEPSV\n211 End\n");
    EXPECT_EQ(ftps::listStrategyFromFeatures(features), FTPSListStrategy::unknown);
    EXPECT_EQ(seen.arguments.back(), "ftps://127.0.0.1:990/");
    // curl honours -q only as its first argument, where it stops curl from reading a .curlrc that
    // could change the probe.
    EXPECT_EQ(seen.arguments[1], "-q");
    // No argument may contain any part of the password, because command lines show up in process
    // listings. The credentials travel on standard input instead, as checked next.
    for (const auto& argument : seen.arguments)
        EXPECT_EQ(argument.find("secret"), std::string::npos);
    EXPECT_NE(seen.standardInput.find("anna:MLSD-secret"), std::string::npos);
}

TEST(FTPSFeatureProbe, AProbeThatCannotStartGivesNoText) {
    const auto refuse = [](const ChildProcessRequest&) -> ChildProcessResult {
        // Process start failure is reported by the launcher as a thrown Error.
        throw Error("POSIX", 2, "start /usr/bin/curl: No such file or directory");
    };
    // runCurlFeat swallows the error and returns empty text, which the strategy parser maps to
    // unknown.
    EXPECT_EQ(ftps::runCurlFeat(AppGroupConfig{}, refuse), "");
}

TEST(ConnectionTesterInputs, InvalidInputFailsBeforeAnyTraffic) {
    struct Case {
        std::string host;
        std::int64_t port;
        std::string username;
        std::string message;
    };
    // Port 0 and 70000 lie outside the range a TCP port can take. An empty host fails the same
    // way, and the username is checked only once host and port pass.
    const std::vector<Case> cases = {
        {"example.org", 0, "anna", "Invalid host or port"},
        {"example.org", 70000, "anna", "Invalid host or port"},
        {"", 21, "anna", "Invalid host or port"},
        {"example.org", 21, "", "Username is required"},
    };
    for (const auto& testCase : cases) {
        AppGroupConfig config;
        config.protocolType = SyncProtocol::ftps;
        config.host = testCase.host;
        config.port = testCase.port;
        config.username = testCase.username;
        try {
            ConnectionTester::testFTPS(config);
            // Reached only if testFTPS returned without throwing.
            ADD_FAILURE() << "test passed for " << testCase.host << ":" << testCase.port;
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "Tarnwick");
            EXPECT_EQ(error.code(), 2);
            EXPECT_EQ(error.message(), testCase.message);
        }
    }
}

} // namespace
} // namespace tarnwick
