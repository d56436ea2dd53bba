#include "remote/ftps/FTPListParsers.h"

#include <gtest/gtest.h>

namespace tarnwick::ftps {
namespace {

ListEntry file(const std::string& name, std::int64_t size) {
    return {name, false, size, std::nullopt};
}
ListEntry directory(const std::string& name) {
    return {name, true, 0, std::nullopt};
}

struct LineCase {
    std::string line;
    std::optional<ListEntry> expected;
};

TEST(FTPListParsers, MLSDLines) {
    const std::vector<LineCase> cases = {
        {"type=file;size=12;modify=20260101120000; my file.txt", file("my file.txt", 12)},
        {"type=DIR;Size=4096; Photos", directory("Photos")},
        {"size=+7;type=file; plus", file("plus", 7)},
        {"type=file;size=huge; unreadable size", file("unreadable size", 0)},
        {"type=OS.unix=slink:/etc;size=3; link", std::nullopt},
        {"type=link; other link", std::nullopt},
        {"type=cdir; .", std::nullopt},
        {"type=pdir; ..", std::nullopt},
        {"type=device; odd", std::nullopt},
        {"size=12; no type", std::nullopt},
        {"type=file;size=1;", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(parseMLSDLine(testCase.line), testCase.expected) << testCase.line;
}

TEST(FTPListParsers, ExtractFactIgnoresCaseAndPartsWithoutValue) {
    EXPECT_EQ(extractFact("Type=file; SIZE = 5 ;junk;", "size"), "5");
    EXPECT_EQ(extractFact("type=file", "size"), std::nullopt);
}

TEST(FTPListParsers, ListLinesInEveryStyle) {
    const std::vector<LineCase> cases = {
        {"total 12", std::nullopt},
        {"drwxr-xr-x    2 1003     0            4096 Dec 12 23:36 sub", directory("sub")},
        {"-rw-r--r--    1 1003     0         1234567 Dec 12 23:36 two  spaces é.txt",
         file("two  spaces é.txt", 1234567)},
        {"lrwxrwxrwx 1 u g 7 Jan 1 2025 link -> target", file("link -> target", 7)},
        {"-rw-r--r-- 1 u g x Jan 1 2025 bad size", file("bad size", 0)},
        {"drwxr-xr-x 2 u g 4096 Jan 1 2025 .", std::nullopt},
        {"drwxr-xr-x 2 u g 4096 Jan 1 2025 ..", std::nullopt},
        // A permission field shorter than 10 characters is not ls style; nothing else reads it.
        {"-rw-r--r 1 u g 5 Jan 1 2025 short", std::nullopt},
        {"01-02-25  10:00AM       <DIR>          My Folder", directory("Folder")},
        {"01-02-25  10:00AM       <dir>          docs", directory("docs")},
        {"01-02-25  10:00AM                 1234 report.pdf", std::nullopt},
        {"single", file("single", 0)},
        {"two words", std::nullopt},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(parseListLine(testCase.line), testCase.expected) << testCase.line;
}

TEST(FTPListParsers, OutputIsSplitTrimmedAndFiltered) {
    const std::string output = "total 8\r\n"
                               "drwxr-xr-x 2 u g 4096 Jan 1 2025 .\r\n"
                               "drwxr-xr-x 2 u g 4096 Jan 1 2025 ..\r\n"
                               "drwxr-xr-x 2 u g 4096 Jan 1 2025 folder\r\n"
                               "\r\n"
                               "-rw-r--r-- 1 u g 42 Jan 1 2025 bad\xff name\r\n"
                               "-rw-r--r-- 1 u g 42 Jan 1 2025 file.txt\r\n";
    EXPECT_EQ(parseListOutput(output, parseListLine),
              (std::vector<ListEntry>{directory("folder"), file("file.txt", 42)}));
}

} // namespace
} // namespace tarnwick::ftps
