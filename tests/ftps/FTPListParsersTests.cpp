/*
 * Tests the parsers that turn FTP directory answers, both MLSD facts and LIST lines in the Unix
 * ls, ProFTPD and IIS/MS-DOS styles, into ListEntry values. The single-line readers return a
 * LineReading whose kind is entry, skipped or unreadable. Tables of LineCase go through
 * expectReadings, which compares the kind and, for entries, the entry with its time removed by
 * untimed. Times are checked separately against a fixed "now" built with utc, since a time of day
 * without a year needs one. The whole-answer readers, readLISTOutput, readMLSDOutput and the
 * piecewise ListingAnswerReader, are checked for where they split lines, how many lines they count
 * as unreadable and when complete() turns false.
 */
#include "remote/ftps/FTPListParsers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::ftps {

// GoogleTest finds this overload in ListEntry's namespace and uses it to print a failing value. It
// shows the kind, the quoted name and the size but not the time, which untimed strips from
// compared entries anyway.
void PrintTo(const ListEntry& entry, std::ostream* stream) {
    *stream << (entry.isDirectory ? "directory \"" : "file \"") << entry.name << "\" size " << entry.size;
}

namespace {

using Kind = LineReading::Kind;

ListEntry file(const std::string& name, std::int64_t size) {
    // Members after mtime keep their defaults, so this is an entry whose size was read; sizeless
    // differs only in its fifth member.
    return {name, false, size, std::nullopt};
}
// A file listed without a readable size.
ListEntry sizeless(const std::string& name) {
    // A size of 0 alone does not mean "unknown": the false fifth member does. That is what
    // separates "size=0; empty" (file) from "size=huge" (sizeless) in the tables.
    return {name, false, 0, std::nullopt, false};
}
ListEntry directory(const std::string& name) {
    return {name, true, 0, std::nullopt};
}

// The entry without its time, for the cases about names, types and sizes.
ListEntry untimed(ListEntry entry) {
    // Both time members are overwritten, so comparing against entries built by file, sizeless or
    // directory depends on name, type and size alone.
    entry.mtime.reset();
    entry.timePrecisionSeconds = 1;
    return entry;
}
// Takes the vector by value and returns it with every element passed through the single-entry
// overload.
std::vector<ListEntry> untimed(std::vector<ListEntry> entries) {
    for (auto& entry : entries)
        entry = untimed(entry);
    return entries;
}

// One table row: the line, the kind it must read as, and the expected entry, which is only
// compared when the kind is entry.
struct LineCase {
    std::string line;
    Kind kind;
    ListEntry entry = {};
};

// The reader is a plain function pointer to the one-argument form, so readMLSDLine and
// readListLine run here with their default clock. Each failure quotes the line so that spaces at
// either end show.
void expectReadings(const std::vector<LineCase>& cases, LineReading (*reader)(std::string_view)) {
    for (const auto& testCase : cases) {
        const auto reading = reader(testCase.line);
        EXPECT_EQ(reading.kind, testCase.kind) << '"' << testCase.line << '"';
        if (testCase.kind == Kind::entry) {
            // Times are left out here and tested in ListedTimesInEveryStyle.
            EXPECT_EQ(untimed(reading.entry), testCase.entry) << '"' << testCase.line << '"';
        }
    }
}

TEST(FTPListParsers, MLSDLines) {
    // Facts end at the first space after the last ';', and the name is every byte after that one
    // space. So ";  lead.txt" yields " lead.txt" and " trailing " keeps its last space. Fact names
    // and type values match in any case (Size, DIR), and "+7" reads as 7. Links and devices are
    // skipped, and so are cdir, pdir and a dir named "..". A line without a type, with nothing
    // after the facts or with no facts at all is unreadable.
    expectReadings(
        {
            {"type=file;size=12;modify=20260101120000; my file.txt", Kind::entry, file("my file.txt", 12)},
            // The name is every byte after the one space that ends the facts.
            {"type=file;size=3;modify=20261213041900;UNIX.mode=0644;  lead.txt", Kind::entry,
             file(" lead.txt", 3)},
            {"type=file;size=3; trailing ", Kind::entry, file("trailing ", 3)},
            {"type=DIR;Size=4096; Photos", Kind::entry, directory("Photos")},
            {"size=+7;type=file; plus", Kind::entry, file("plus", 7)},
            {"type=file;size=huge; unreadable size", Kind::entry, sizeless("unreadable size")},
            {"type=file;modify=20260101120000; no size", Kind::entry, sizeless("no size")},
            {"type=file;size=0; empty", Kind::entry, file("empty", 0)},
            {"type=OS.unix=slink:/etc;size=3; link", Kind::skipped},
            {"type=link; other link", Kind::skipped},
            {"type=OS.unix=chr-1/3; null", Kind::skipped},
            // cdir and pdir are skipped by type, whatever the name.
            {"type=cdir;modify=20260101120000; /home/user/folder", Kind::skipped},
            {"type=pdir; parent", Kind::skipped},
            {"type=dir; ..", Kind::skipped},
            {"size=12; no type", Kind::unreadable},
            {"type=file;size=1;", Kind::unreadable},
            {"type=file;size=1; ", Kind::unreadable},
            {"second half of a name", Kind::unreadable},
        },
        readMLSDLine);
}

TEST(FTPListParsers, ExtractFactIgnoresCaseAndPartsWithoutValue) {
    // The fact name " SIZE " matches "size" with its spaces trimmed, the value " 5 " comes back as
    // "5", and "junk", which has no '=', is passed over.
    EXPECT_EQ(extractFact("Type=file; SIZE = 5 ;junk;", "size"), "5");
    // A fact that is absent gives nullopt rather than an empty string.
    EXPECT_EQ(extractFact("type=file", "size"), std::nullopt);
}

// Lines as vsftpd, ProFTPD, IIS and small embedded servers print them.
TEST(FTPListParsers, ListLinesInEveryStyle) {
    // In ls lines the name starts after the single space following the date, so extra leading and
    // trailing spaces belong to the name. Only the first date is parsed, which is why "Jan 01
    // 00:00 looks like a date" is a name. Lines without a group column, with ISO dates, with an
    // unknown month or with a '+' after the permissions still give entries. A size column that is
    // not a number, a missing name, an unreadable date or permissions one character short make a
    // line unreadable. In IIS lines a file's name follows one space after its size. A "<dir>" row
    // with one space more than the "My Folder" row keeps that space in its name.
    expectReadings(
        {
            {"total 12", Kind::skipped},
            {"drwxr-xr-x    2 1003     0            4096 Dec 12 23:36 sub", Kind::entry, directory("sub")},
            {"-rw-r--r--    1 1003     0         1234567 Dec 12 23:36 two  spaces é.txt", Kind::entry,
             file("two  spaces é.txt", 1234567)},
            // vsftpd: the name starts after the one space that follows the date.
            {"-rw-r--r--    1 1003     0               3 Dec 13 04:19  lead.txt", Kind::entry,
             file(" lead.txt", 3)},
            {"-rw-r--r--    1 1003     0               3 Jan 01  2025   two leading", Kind::entry,
             file("  two leading", 3)},
            {"-rw-r--r--    1 1003     0               3 Jan 01  2025 trailing  ", Kind::entry,
             file("trailing  ", 3)},
            // ProFTPD with names instead of ids, a year instead of a time.
            {"-rw-r--r--   1 tarnwick tarnwick        7 Dec 13  2025 Jan 01 00:00 looks like a date",
             Kind::entry, file("Jan 01 00:00 looks like a date", 7)},
            // No group column.
            {"-rw-r--r--   1 owner       42 Mar  3 10:00 no group.txt", Kind::entry,
             file("no group.txt", 42)},
            {"drwxr-xr-x 1 owner 0 Mar 3 2024 folder", Kind::entry, directory("folder")},
            {"-rw-r--r-- 1 user group 9 2025-01-31 12:00 iso date", Kind::entry, file("iso date", 9)},
            {"-rw-r--r-- 1 user group 9 Mär 31 12:00 German month", Kind::entry, file("German month", 9)},
            {"-rw-r--r--+ 1 user group 9 Jan 31 12:00 acl", Kind::entry, file("acl", 9)},
            // Links, devices, pipes and sockets are not synced.
            {"lrwxrwxrwx 1 u g 7 Jan 1 2025 link -> target", Kind::skipped},
            {"crw-rw-rw- 1 root root 1, 3 Jan 1 2025 null", Kind::skipped},
            {"brw-rw---- 1 root disk 8, 0 Jan 1 2025 sda", Kind::skipped},
            {"prw-r--r-- 1 u g 0 Jan 1 2025 fifo", Kind::skipped},
            {"srwxr-xr-x 1 u g 0 Jan 1 2025 socket", Kind::skipped},
            {"drwxr-xr-x 2 u g 4096 Jan 1 2025 .", Kind::skipped},
            {"drwxr-xr-x 2 u g 4096 Jan 1 2025 ..", Kind::skipped},
            {"-rw-r--r-- 1 u g x Jan 1 2025 bad size", Kind::unreadable},
            {"-rw-r--r-- 1 u g 5 Jan 1 2025 ", Kind::unreadable},
            {"-rw-r--r-- 1 u g 5 Jan 1 2025", Kind::unreadable},
            {"-rw-r--r-- 1 u g 5 someday name", Kind::unreadable},
            {"-rw-r--r 1 u g 5 Jan 1 2025 short permissions", Kind::unreadable},
            // IIS / MS-DOS style.
            {"01-02-25  10:00AM       <DIR>          My Folder", Kind::entry, directory("My Folder")},
            {"01-02-25  10:00AM       <dir>           leading space", Kind::entry,
             directory(" leading space")},
            {"01-02-25  10:00AM                 1234 report 2025.pdf", Kind::entry,
             file("report 2025.pdf", 1234)},
            {"01-02-2025  22:15                 1234  lead.txt", Kind::entry, file(" lead.txt", 1234)},
            {"2025-01-02  10:00 PM              0 empty", Kind::entry, file("empty", 0)},
            {"01-02-25  10:00AM       <DIR>          .", Kind::skipped},
            {"01-02-25  10:00AM       <JUNCTION>     link", Kind::unreadable},
            {"01-02-25  10:00AM                 1234", Kind::unreadable},
            {"two words", Kind::unreadable},
        },
        readListLine);
}

// Counts whole days since the Unix epoch through std::chrono's calendar types and adds the time of
// day. For example utc(2025, 1, 1) is 20089 days × 86400 = 1735689600.
std::int64_t utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
    const std::chrono::sys_days date = std::chrono::year(year) / month / day;
    return date.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
}

// A line, the clock to read it with, and the expected time (nullopt when none is read). The
// precision defaults to 60 seconds, the resolution of an HH:MM time.
struct TimeCase {
    std::string line;
    std::int64_t now;
    std::optional<std::int64_t> mtime;
    std::int64_t precision = 60;
};

// Times are UTC; a time of day without a year is within the last year, as ls shows it for six
// months, with a day's leeway for a server clock ahead of ours.
TEST(FTPListParsers, ListedTimesInEveryStyle) {
    // 13 December 2026, 04:40:10 UTC, the clock for most cases below.
    const auto now = utc(2026, 12, 13, 4, 40, 10);
    // Permissions through the size column, so each case appends only a date and a name.
    const std::string ls = "-rw-r--r--    1 1003     0               3 ";
    // With now in mid-December 2026, "Dec 14 03:00" stays in 2026 because it lies less than a day
    // ahead, while "Dec 15 03:00" falls back to 2025. "Jan 1 00:01", read two minutes before the
    // new year, lands in 2027. "Feb 29", read in March 2025, lands in 2024. A year without a time
    // gives a precision of 86400 and seconds give 1. An explicit future year is kept. An AM/PM
    // hour of 12 reads as 00 (AM) or 12 (PM), "99" means 1999, and an impossible date or hour
    // leaves the time empty.
    const std::vector<TimeCase> cases = {
        {ls + "Dec 13 04:19 a", now, utc(2026, 12, 13, 4, 19)},
        {ls + "dec 13 04:40 a", now, utc(2026, 12, 13, 4, 40)},
        {ls + "Jun 30 23:59 a", now, utc(2026, 6, 30, 23, 59)},
        {ls + "Dec 14 03:00 a", now, utc(2026, 12, 14, 3, 0)},
        {ls + "Dec 15 03:00 a", now, utc(2025, 12, 15, 3, 0)},
        {ls + "Dec 31 23:59 a", utc(2027, 1, 1, 0, 0, 30), utc(2026, 12, 31, 23, 59)},
        {ls + "Jan  1 00:01 a", utc(2026, 12, 31, 23, 59), utc(2027, 1, 1, 0, 1)},
        {ls + "Feb 29 12:00 a", utc(2025, 3, 10), utc(2024, 2, 29, 12, 0)},
        {ls + "Jan 01  2025 a", now, utc(2025, 1, 1), 86400},
        {ls + "Jan  1  2027 future", now, utc(2027, 1, 1), 86400},
        {ls + "Jan 31 12:00:07 a", now, utc(2026, 1, 31, 12, 0, 7), 1},
        {"-rw-r--r-- 1 user group 9 2025-01-31 12:00 iso", now, utc(2025, 1, 31, 12, 0)},
        {"drwxr-xr-x 1 owner 0 Mar 3 2024 folder", now, utc(2024, 3, 3), 86400},
        // No time where the line shows none we can read; the entry stays.
        {ls + "Mär 31 12:00 German", now, std::nullopt},
        {ls + "Feb 30 12:00 a", now, std::nullopt},
        {ls + "Jan 01 25:00 a", now, std::nullopt},
        // MS-DOS / IIS style: month first, a two-digit year below 70 in this century.
        {"01-02-25  10:00AM                 1234 a", now, utc(2025, 1, 2, 10, 0)},
        {"01-02-25  12:30AM                 1234 a", now, utc(2025, 1, 2, 0, 30)},
        {"01-02-25  12:15PM       <DIR>          d", now, utc(2025, 1, 2, 12, 15)},
        {"2025-01-02  10:00 PM              0 a", now, utc(2025, 1, 2, 22, 0)},
        {"12-31-99  22:15                 1234 a", now, utc(1999, 12, 31, 22, 15)},
        {"01-02-2025  13:00PM               1 a", now, std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto reading = readListLine(testCase.line, testCase.now);
        // A time that cannot be read never drops the entry, so every case must still read as an
        // entry before its time is compared.
        ASSERT_EQ(reading.kind, Kind::entry) << testCase.line;
        EXPECT_EQ(reading.entry.mtime, testCase.mtime) << testCase.line;
        if (testCase.mtime) {
            // The precision only means something when a time was read.
            EXPECT_EQ(reading.entry.timePrecisionSeconds, testCase.precision) << testCase.line;
        }
    }
    // The fraction ".250" is dropped: the time is whole second 7, with a precision of 1.
    const auto mlsd = readMLSDLine("type=file;size=1;modify=20261213043907.250; a");
    EXPECT_EQ(mlsd.entry.mtime, utc(2026, 12, 13, 4, 39, 7));
    EXPECT_EQ(mlsd.entry.timePrecisionSeconds, 1);
    // A modify fact cut short after the hour is not read as a time.
    EXPECT_EQ(readMLSDLine("type=file;size=1;modify=2026121304; a").entry.mtime, std::nullopt);
    // A whole answer takes the year from the reader's clock.
    ListingAnswerReader reader(ListingAnswerReader::Style::list, 10, utc(2027, 1, 1, 0, 0, 30));
    // The reader's own clock, 00:00:30 on 1 January 2027, puts "Dec 31 23:59" in 2026, just as
    // readListLine does with the same clock above.
    reader.feed(ls + "Dec 31 23:59 late\r\n");
    EXPECT_EQ(reader.finish().entries.at(0).mtime, utc(2026, 12, 31, 23, 59));
}

TEST(FTPListParsers, OneWordIsABareNameOnlyOnItsOwn) {
    // A line of one word, as in a names-only listing, reads as an entry marked isBareName. "two
    // words" in the LIST table is unreadable instead.
    const auto reading = readListLine("single");
    EXPECT_EQ(reading.kind, Kind::entry);
    EXPECT_TRUE(reading.isBareName);
    EXPECT_EQ(parseListLine("single"), sizeless("single"));
    // A whole answer of bare names gives sizeless entries, and "." is skipped like any listing of
    // the current folder.
    EXPECT_EQ(readLISTOutput("one\r\ntwo\r\n.\r\n").entries, (std::vector{sizeless("one"), sizeless("two")}));
}

// vsftpd's answer to "LIST -a" for a folder holding a file named "a<LF>b.txt" and a plain file.
TEST(FTPListParsers, ANameWithALineBreakLeavesBothHalvesUnknown) {
    const std::string output = "drwxr-xr-x    2 1003     0            4096 Dec 13 04:20 .\r\n"
                               "drwxr-xr-x    3 1003     0            4096 Dec 13 04:20 ..\r\n"
                               "-rw-r--r--    1 1003     0               1 Dec 13 04:20 a\r\n"
                               "b.txt\r\n"
                               "-rw-r--r--    1 1003     0               5 Dec 13 04:20 plain.txt\r\n";
    // "b.txt" has no ls columns, so it is unreadable, and the entry "a" right before it is dropped
    // too, since it may be the first half of one name. "." and ".." are skipped without being
    // counted.
    const auto reading = readLISTOutput(output);
    EXPECT_EQ(untimed(reading.entries), std::vector{file("plain.txt", 5)});
    EXPECT_FALSE(reading.complete());
    // Only the "b.txt" line is counted, not the dropped "a".
    EXPECT_EQ(reading.unreadableLines, 1u);

    // The MLSD reader treats a line without facts the same way, dropping the "a" entry before it.
    const auto mlsd =
        readMLSDOutput("type=cdir; .\r\ntype=file;size=1; a\r\nb.txt\r\ntype=file;size=5; plain.txt\r\n");
    EXPECT_EQ(mlsd.entries, std::vector{file("plain.txt", 5)});
    EXPECT_FALSE(mlsd.complete());
}

TEST(FTPListParsers, AnswersAreSplitAtLineEndsOnly) {
    // Mixes CRLF with a bare LF ending and adds an empty line and a line of spaces.
    const std::string output = "total 8\r\n"
                               "drwxr-xr-x 2 u g 4096 Jan 1 2025 .\r\n"
                               "drwxr-xr-x 2 u g 4096 Jan 1 2025 folder\r\n"
                               "\r\n"
                               "   \r\n"
                               "-rw-r--r-- 1 u g 42 Jan 1 2025 file.txt\n"
                               "-rw-r--r-- 1 u g 42 Jan 1 2025  spaced \r\n";
    // Both line endings split the answer, and blank or space-only lines are neither entries nor
    // unreadable, so complete() holds. Only the CR is removed, so " spaced " keeps its spaces at
    // both ends.
    const auto reading = readLISTOutput(output);
    EXPECT_EQ(untimed(reading.entries),
              (std::vector{directory("folder"), file("file.txt", 42), file(" spaced ", 42)}));
    EXPECT_TRUE(reading.complete());
    // The older parseListOutput path must give the same entries as the reading form.
    EXPECT_EQ(parseListOutput(output, parseListLine), reading.entries);
}

TEST(FTPListParsers, ALineNotInUTF8IsUnreadable) {
    // The byte 0xFF cannot occur in UTF-8, so its line is unreadable while the line after it still
    // gives an entry.
    const auto reading = readLISTOutput("-rw-r--r-- 1 u g 42 Jan 1 2025 bad\xff name\r\n"
                                        "-rw-r--r-- 1 u g 42 Jan 1 2025 good\r\n");
    EXPECT_EQ(untimed(reading.entries), std::vector{file("good", 42)});
    EXPECT_EQ(reading.unreadableLines, 1u);
}

TEST(FTPListParsers, AnswersNoParserKnowsAreIncomplete) {
    // Neither output is a format either parser reads: each gives no entries and counts as
    // incomplete whether read as LIST or as MLSD.
    for (const std::string output :
         {"DIRECTORY.DIR;1      1/3  5-MAR-1993 18:09\r\n", "garbage here\r\nmore garbage\r\n"}) {
        const auto list = readLISTOutput(output);
        EXPECT_TRUE(list.entries.empty()) << output;
        EXPECT_FALSE(list.complete()) << output;
        EXPECT_FALSE(readMLSDOutput(output).complete()) << output;
    }
    // An empty answer is a complete listing of zero lines, which is an empty folder rather than a
    // failure.
    EXPECT_TRUE(readLISTOutput("").complete());
    EXPECT_EQ(readLISTOutput("").readLines, 0u);
}

} // namespace
} // namespace tarnwick::ftps

namespace tarnwick::ftps {
namespace {

// An answer read as it arrives, in pieces cut anywhere, says what the whole answer says; it stops at
// its line bound, and a line too long to be a name is unknown rather than held.
TEST(FTPListParsers, AnAnswerReadInPiecesIsBoundedAndSaysWhatTheWholeSays) {
    const std::string answer =
        "type=file;size=3; a.txt\r\ntype=dir; sub\r\ntype=file;size=12; name with space";
    // Piece sizes of 1, 2 and 7 cut through CRLFs and through names, and 1000 feeds everything at
    // once. Each must give the same three entries as readMLSDOutput.
    for (const std::size_t piece : {1u, 2u, 7u, 1000u}) {
        ListingAnswerReader reader(ListingAnswerReader::Style::mlsd, 10);
        for (std::size_t at = 0; at < answer.size(); at += piece)
            EXPECT_TRUE(reader.feed(std::string_view(answer).substr(at, piece)));
        // The last line has no line end, so it is only read when finish flushes it.
        const auto reading = reader.finish();
        EXPECT_EQ(reading.entries, readMLSDOutput(answer).entries) << piece;
        EXPECT_EQ(reading.entries.size(), 3u);
    }

    ListingAnswerReader bounded(ListingAnswerReader::Style::list, 2);
    // Three lines exceed the bound of 2: feed returns false and tooManyLines records why.
    EXPECT_FALSE(bounded.feed("a\nb\nc\n"));
    EXPECT_TRUE(bounded.tooManyLines());

    ListingAnswerReader longLine(ListingAnswerReader::Style::mlsd, 10);
    // The facts plus kMaxLineBytes name bytes exceed the line limit, and this feed has no line
    // end. The second feed's leading "\n" closes that line, which counts as one unreadable line,
    // and the short line after it is still read.
    longLine.feed("type=file;size=1; " + std::string(ListingAnswerReader::kMaxLineBytes, 'x'));
    longLine.feed("\ntype=file;size=1; short\n");
    const auto reading = longLine.finish();
    EXPECT_EQ(reading.unreadableLines, 1u);
    ASSERT_EQ(reading.entries.size(), 1u);
    EXPECT_EQ(reading.entries[0].name, "short");
}

} // namespace
} // namespace tarnwick::ftps
