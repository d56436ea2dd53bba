// Names in log lines: a hostile name can neither forge a line nor hide behind control bytes.
#include "platform/LogText.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(LogText, ControlBytesAndBackslashesAreSpelledOutAndEverythingElseStays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name.txt", "plain name.txt"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"two\nlines", "two\\nlines"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("nul\0.txt", 8), "nul\\x00.txt"},
        {"\x1B[31mred\x7F", "\\x1b[31mred\\x7f"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {"", ""},
    };
    for (const auto& [name, logged] : cases) {
        EXPECT_EQ(escapedForLog(name), logged);
        EXPECT_EQ(escapedForLog(name).find('\n'), std::string::npos);
    }
}

// A failed run's message quotes server names and replies: on a terminal they must not recolour or move
// anything, while the message's own line breaks stay.
TEST(LogText, TextForATerminalKeepsLineBreaksAndSpellsOutOtherControlBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain caf\xC3\xA9\\", "plain caf\xC3\xA9\\"},
        {"two\nlines\tand a tab", "two\nlines\tand a tab"},
        {"\x1B[31mred\x7F\r\x07", "\\x1b[31mred\\x7f\\x0d\\x07"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(escapedForTerminal(text), shown);
}
