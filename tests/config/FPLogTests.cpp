/*
 * Checks the debug log kept in the data folder. Nothing is written until the debugLogging default
 * is on. Each message gets one UTC timestamp, and the file and its folder are private to the user.
 * Every 25th write trims a long file to its last 500 lines. SetUp clears the log so each test
 * starts the write count at zero, and the base fixture's isolated home gives every test its own
 * data folder.
 */
#include "config/FPLog.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <regex>
#include <sys/stat.h>

using namespace tarnwick;
using tarnwick::test::readFile;
using tarnwick::test::writeFile;

namespace {

class FPLogTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        FPLog::clear(); // restart the trim counter for every test
    }
    void enableLogging() { UserDefaults::standard().setBool("Tarnwick.debugLogging", true); }
    std::filesystem::path logFile() const { return dataFolder() / "fp_debug.log"; }

    static std::string numberedLines(int count, bool withBlankLines = false) {
        std::string text;
        for (int line = 1; line <= count; ++line)
            text += "line " + std::to_string(line) + "\n" + (withBlankLines && line % 100 == 0 ? "\n" : "");
        return text;
    }
    // Counts newline characters, so blank lines count as lines too.
    static size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }
};

} // namespace

TEST_F(FPLogTest, WritesNothingWhileLoggingIsOff) {
    for (int write = 0; write < 1000; ++write)
        FPLog::write("[Test] nothing");
    EXPECT_FALSE(std::filesystem::exists(logFile()));
}

TEST_F(FPLogTest, StampsEachMessageAndKeepsLineBreaksInside) {
    enableLogging();
    FPLog::write("[Test] first\nsecond");
    const auto content = readFile(logFile());
    EXPECT_TRUE(
        std::regex_match(content, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[Test\] first\nsecond\n)")))
        << content;
    struct stat status {};
    ASSERT_EQ(::stat(logFile().c_str(), &status), 0);
    // The log is readable and writable by its owner only, and the folder is open to its owner
    // only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dataFolder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(FPLogTest, TheTwentyFifthWriteTrimsToTheLastFiveHundredLines) {
    enableLogging();
    writeFile(logFile(), numberedLines(600, true));
    for (int write = 1; write <= 24; ++write)
        FPLog::write("[Test] entry " + std::to_string(write));
    EXPECT_EQ(lineCount(readFile(logFile())), 600u + 6 + 24) << "no trim before the 25th write";

    FPLog::write("[Test] entry 25");
    const auto content = readFile(logFile());
    EXPECT_EQ(lineCount(content), 500u);
    EXPECT_EQ(content.find("\n\n"), std::string::npos) << "blank lines are dropped by a trim";
    EXPECT_TRUE(content.ends_with("[Test] entry 25\n"));
    EXPECT_TRUE(content.starts_with("line 126\n")) << content.substr(0, 40);
}

TEST_F(FPLogTest, AShortFileIsNotRewrittenEvenWithBlankLines) {
    enableLogging();
    writeFile(logFile(), numberedLines(450, true));
    for (int write = 1; write <= 25; ++write)
        FPLog::write("[Test] entry");
    const auto content = readFile(logFile());
    EXPECT_NE(content.find("\n\n"), std::string::npos);
    // 450 numbered lines and 25 entries make 475, under the 500 a trim keeps, so the file stays as
    // appended with its 4 blank lines.
    EXPECT_EQ(lineCount(content), 450u + 4 + 25);
}

TEST_F(FPLogTest, ReadShowsTheFolderAndAPlaceholderAfterClear) {
    enableLogging();
    FPLog::write("[Test] something");
    EXPECT_NE(FPLog::read().find("[Test] something"), std::string::npos);
    FPLog::clear();
    EXPECT_EQ(FPLog::read(),
              "App support: " + dataFolder().string() + "\n---\nNo log yet. App and sync steps appear here.");
}

TEST_F(FPLogTest, WithoutAHomeThereIsNoDataFolder) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither variable set no data folder can be found, and read reports that instead of a
    // path.
    EXPECT_EQ(FPLog::read(), "Application Support base not found.");
    FPLog::clear(); // must not throw or create anything
}
