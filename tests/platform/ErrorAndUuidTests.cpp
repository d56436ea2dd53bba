/*
 * Checks that Uuid generates random version-4 values in upper-case canonical form. It also checks
 * that parsing accepts either case and rejects empty text, a wrong length, misplaced dashes or
 * non-hex digits. Finally it checks that Error keeps its domain, code, message and an underlying
 * cause.
 */
#include "platform/Error.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>
#include <regex>

using namespace tarnwick;

TEST(Uuid, GeneratesVersionFourInCanonicalUpperCase) {
    const auto text = Uuid::generate().text();
    // The 4 fixes the version digit and [89AB] fixes the variant bits.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << text;
    EXPECT_NE(Uuid::generate(), Uuid::generate());
}

TEST(Uuid, ParsesEitherCaseAndRejectsMalformedText) {
    const auto parsed = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(parsed);
    // Parsing normalises the text to upper case.
    EXPECT_EQ(parsed->text(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    for (const char* bad : {"", "not-a-uuid", "0F8FAD5B-D9CB-469F-A165-70867728950",
                            "0F8FAD5BD-9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950G"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(Error, KeepsTheUnderlyingCause) {
    const Error cause("POSIX", 28, "No space left on device");
    const Error error("SFTP", 4, "Upload failed", cause);
    ASSERT_NE(error.underlying(), nullptr);
    EXPECT_EQ(error.underlying()->code(), 28);
    EXPECT_STREQ(error.what(), "Upload failed");
    // describe joins domain, code and message, while what gives the message alone.
    EXPECT_EQ(error.describe(), "SFTP 4: Upload failed");
}
