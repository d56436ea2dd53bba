/*
 * Tests the pure text helpers used to drive curl for FTPS: percent-encoding of URL paths, quoting
 * for curl config files and for the shell, the environment for curl processes, password masking in
 * verbose logs, prefixes that respect UTF-8, and reading SIZE and MDTM replies out of curl's
 * verbose output.
 */
#include "platform/TextTrim.h"
#include "remote/ftps/CurlText.h"

#include <gtest/gtest.h>

namespace tarnwick::ftps {
namespace {

TEST(CurlText, PercentEncodesEverythingButUnreservedBytesAndSlash) {
    // The "é" becomes its two UTF-8 bytes and the space becomes %20, while slashes keep separating
    // path segments.
    EXPECT_EQ(urlEncodePath("Fotos/é x.txt"), "Fotos/%C3%A9%20x.txt");
    EXPECT_EQ(urlEncodePath("a-b_c.d~e/F9"), "a-b_c.d~e/F9");
    // A literal "%" is encoded as %25, so decoding the result cannot be ambiguous; "#", "?" and
    // brackets are encoded as well.
    EXPECT_EQ(urlEncodePath("100%#?[1]"), "100%25%23%3F%5B1%5D");
}

TEST(CurlText, ConfigQuotingEscapesWhatCurlsParserWouldReadOtherwise) {
    EXPECT_EQ(curlConfigQuoted(R"(us"er:pa\ss)"), R"("us\"er:pa\\ss")");
    // Tab, newline and carriage return are written as backslash escapes inside the quotes.
    EXPECT_EQ(curlConfigQuoted("a\tb\nc\rd"), R"("a\tb\nc\rd")");
    EXPECT_EQ(curlCredentialsConfig("me:p w"), "user = \"me:p w\"\n");
}

TEST(CurlText, ShellQuotingSurvivesApostrophes) {
    // Each apostrophe closes the quote, is added escaped, and reopens the quote.
    EXPECT_EQ(shellQuoted("it's"), R"('it'\''s')");
    EXPECT_EQ(bashCurlCommandLine({"-q", "a b"}), "exec /usr/bin/curl '-q' 'a b'");
}

TEST(CurlText, EnvironmentGetsDefaultPathAndNoProxies) {
    // An empty PATH is replaced with the default, proxy variables are dropped whatever their case,
    // and other variables such as HOME pass through.
    auto environment = curlProcessEnvironment({{"PATH", ""},
                                               {"https_proxy", "http://proxy:3128"},
                                               {"ALL_PROXY", "socks5://proxy"},
                                               {"no_proxy", "localhost"},
                                               {"HOME", "/home/me"}});
    EXPECT_EQ(environment["PATH"], "/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(environment.count("https_proxy") + environment.count("ALL_PROXY") +
                  environment.count("no_proxy"),
              0u);
    EXPECT_EQ(environment["HOME"], "/home/me");
    EXPECT_EQ(curlProcessEnvironment({{"PATH", "/opt/bin"}})["PATH"], "/opt/bin");
    EXPECT_EQ(curlProcessEnvironment({})["PATH"], "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(CurlText, MasksThePasswordInVerboseOutput) {
    // Both the "> PASS" line ending in CRLF and a bare "PASS" line are masked, while the line
    // endings and the lines that follow stay as they were.
    const std::string verbose =
        "< 331 Please specify the password.\r\n> PASS s3cret\r\n< 230 Login successful.\n"
        "PASS bare\n";
    const std::string masked = maskPasswordLines(verbose);
    EXPECT_EQ(masked.find("s3cret"), std::string::npos);
    EXPECT_EQ(masked.find("bare"), std::string::npos);
    EXPECT_NE(masked.find("> PASS ****\r\n< 230 Login successful."), std::string::npos);
    EXPECT_EQ(maskPasswordLines("> USER me\n"), "> USER me\n");
}

TEST(CurlText, PrefixNeverCutsACharacterInHalf) {
    // A limit of 2 bytes would cut "é" after its first byte, so the prefix stops at "a".
    EXPECT_EQ(prefixOf("aé", 2), "a");
    EXPECT_EQ(prefixOf("abc", 10), "abc");
    // Trimming removes spaces, tabs, CR and LF at both ends but keeps inner spaces.
    EXPECT_EQ(trimmed(" \t x y \r\n"), "x y");
}

TEST(CurlText, ReadsTheSizeAndTimeRepliesAfterAnUpload) {
    const std::string output = "> STOR a.txt\r\n< 150 Ok to send data.\r\n< 226 Transfer complete.\r\n"
                               "> SIZE a.txt\r\n< 213 42\r\n> MDTM a.txt\r\n< 213 20261213043012\r\n";
    // The reply is the text after the 213 code that follows the matching command line.
    EXPECT_EQ(statusReplyTo(output, "SIZE a.txt"), "42");
    EXPECT_EQ(statusReplyTo(output, "MDTM a.txt"), "20261213043012");
    // A 550 reply gives no value.
    EXPECT_EQ(statusReplyTo("> MDTM a.txt\r\n< 550 Could not get file modification time.\r\n", "MDTM a.txt"),
              std::nullopt);
    EXPECT_EQ(statusReplyTo(output, "MDTM b.txt"), std::nullopt);
    // One run asks about several files: a name that begins another is not it.
    EXPECT_EQ(statusReplyTo("> SIZE a.txt.old\r\n< 213 7\r\n> SIZE a.txt\r\n< 213 42\r\n", "SIZE a.txt"),
              "42");
    // The command must match in full, so "SIZE a.txt.old" and its 7 are not taken for "SIZE
    // a.txt".
    EXPECT_EQ(statusReplyTo("> SIZE a.txt.old\r\n< 213 7\r\n", "SIZE a.txt"), std::nullopt);

    EXPECT_EQ(secondsFromMdtmReply("20261213043012"), 1797136212);
    // A fractional part after the dot is ignored, so both replies give the same seconds.
    EXPECT_EQ(secondsFromMdtmReply("20261213043012.123"), 1797136212);
    // Wrong length, a non-digit, an out-of-range field or trailing text each give no value.
    for (const char* bad : {"", "2026121304301", "2026131304301x", "20261313043012", "20261213043012 x"})
        EXPECT_EQ(secondsFromMdtmReply(bad), std::nullopt) << bad;
}

} // namespace
} // namespace tarnwick::ftps
