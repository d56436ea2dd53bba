/*
 * Checks isValidUtf8 against well-formed text of each sequence length and against each kind of
 * malformed input. The malformed kinds are overlong forms, surrogates, code points above U+10FFFF,
 * truncation, bad or lone continuation bytes and bytes that can never lead. It also checks that
 * utf8SequenceLength reads the length from a lead byte.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(Utf8, AcceptsWellFormedTextAndRejectsEveryMalformedKind) {
    struct Case {
        const char* bytes;
        bool valid;
        const char* why;
    };
    const Case cases[] = {
        {"", true, "empty"},
        {"plain ascii", true, "ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "two, three and four bytes"},
        {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        {"\xC0\xAF", false, "overlong two-byte slash"},
        {"\xE0\x80\xAF", false, "overlong three-byte"},
        {"\xED\xA0\x80", false, "surrogate"},
        {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
        {"\xE2\x82", false, "truncated at the end"},
        {"\xC3\x28", false, "bad continuation"},
        {"\x80", false, "lone continuation"},
        {"\xFF", false, "never a lead byte"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(isValidUtf8(item.bytes), item.valid) << item.why;
    EXPECT_EQ(utf8SequenceLength('a'), 1u);
    EXPECT_EQ(utf8SequenceLength(0xF0), 4u);
    // 0xC1 could only start an overlong two-byte sequence, so it has no valid length and gives 0.
    EXPECT_EQ(utf8SequenceLength(0xC1), 0u);
}
