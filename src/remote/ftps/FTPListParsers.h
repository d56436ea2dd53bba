#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parsers for the directory listing styles FTP servers answer with (MLSD facts, ls-style and
// MS-DOS-style LIST lines). Outside input: every function accepts any bytes and never throws.
namespace tarnwick::ftps {

// The clock's seconds since 1970 UTC.
std::int64_t secondsSince1970() noexcept;

struct ListEntry {
    // Exactly as listed: leading and trailing spaces are part of the name.
    std::string name;
    bool isDirectory = false;
    // Bytes; 0 for directories and when unknown.
    std::int64_t size = 0;
    // Whole seconds since 1970 UTC, truncated to `timePrecisionSeconds`; none when the line shows no
    // time this parser can read (a month name in another language, say).
    std::optional<std::int64_t> mtime;
    // False for a file listed without a (readable) size: `size` is then 0 but says nothing.
    bool sizeKnown = true;
    // What the listed time is exact to: 1 (MLSD), 60 (an ls or MS-DOS time of day), 86400 (a date
    // with its year and no time, as ls shows a file older than six months).
    std::int64_t timePrecisionSeconds = 1;

    bool operator==(const ListEntry&) const = default;
};

// What one listing line says: a file or directory, something deliberately left out (".", "..",
// "total", links, devices, pipes, sockets), or nothing the parser understands.
struct LineReading {
    enum class Kind { entry, skipped, unreadable };
    Kind kind = Kind::unreadable;
    ListEntry entry;
    // A LIST line of one word, read as a file only when the whole listing is bare names.
    bool isBareName = false;

    bool operator==(const LineReading&) const = default;
};

// One whole listing answer.
struct ListingReading {
    std::vector<ListEntry> entries;
    // Lines read as an entry or deliberately left out.
    std::size_t readLines = 0;
    // Lines nothing understands: the answer does not show the folder completely (a name with a line
    // break, an unknown style), so what is missing from it must not be taken as deleted.
    std::size_t unreadableLines = 0;
    // Best readings of names that span lines (an entry line and the unreadable lines after it, joined
    // by line breaks); for telling the user which file cannot be synced, never for an operation.
    std::vector<std::string> namesWithLineBreaks;

    bool complete() const noexcept { return unreadableLines == 0; }
};

// Reads one listing answer as it arrives, line by line, so that only what the lines say is held, never
// the answer's text. Lines as `readMLSDOutput` and `readLISTOutput` take them.
class ListingAnswerReader {
public:
    enum class Style { mlsd, list };
    // A line longer than this names nothing we could use; it is unreadable.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    // `now` (seconds since 1970 UTC) gives the year to an ls date that shows none.
    ListingAnswerReader(Style style, std::size_t maxLines, std::int64_t now = secondsSince1970()) noexcept
        : style_(style), maxLines_(maxLines), now_(now) {}
    // Returns false once the answer holds more than `maxLines` lines; later bytes are then ignored.
    bool feed(std::string_view bytes);
    bool tooManyLines() const noexcept { return tooManyLines_; }
    // What the whole answer says, its last line included when no line end follows it.
    ListingReading finish();

private:
    void readLine(std::string_view line);

    Style style_;
    std::size_t maxLines_;
    std::int64_t now_;
    std::string partialLine_;
    bool partialTooLong_ = false;
    bool tooManyLines_ = false;
    std::vector<LineReading> readings_;
    std::vector<std::string> texts_; // per reading: its line when it may continue a name, else empty
};

// Splits an MLSD answer at line ends (one trailing CR per line removed, nothing else) and reads each
// line. A line nothing reads also drops the entry of the line before it: a name with a line break
// spans both, so the first part is no real name either.
ListingReading readMLSDOutput(std::string_view output);
// The same for a LIST answer; bare one-word lines are files only when every line is one.
ListingReading readLISTOutput(std::string_view output);

// One MLSD line: "fact=value;...; name" — the name is every byte after the first space. Types "file"
// and "dir" are entries; "cdir", "pdir", links and other types are skipped; no type is unreadable.
LineReading readMLSDLine(std::string_view line);
// One LIST line: ls style (with or without the group column) or MS-DOS style. The name is every byte
// after the one separator that follows the date. Times are read as UTC; an ls date without a year is
// in the latest year that does not put it more than a day after `now` (seconds since 1970 UTC), as ls
// shows the time of day only for the last six months.
LineReading readListLine(std::string_view line, std::int64_t now);
LineReading readListLine(std::string_view line);

using LineParser = std::function<std::optional<ListEntry>(std::string_view line)>;

// Entries only: splits the output into lines, skips lines that are not UTF-8, keeps what the parser
// reads, in order.
std::vector<ListEntry> parseListOutput(std::string_view output, const LineParser& parser);
// The entry of `readMLSDLine`, if it is one.
std::optional<ListEntry> parseMLSDLine(std::string_view line);
// The value of one fact (key compared without letter case), trimmed; none when missing.
std::optional<std::string> extractFact(std::string_view facts, std::string_view key);
// The entry of `readListLine`, or a file of unknown size for a one-word line.
std::optional<ListEntry> parseListLine(std::string_view line);
// MS-DOS / IIS lines only: date, time, size or "<DIR>", name.
std::optional<ListEntry> parseListLineMSDOS(std::string_view line);
// A line of exactly one field is a file of that name and unknown size.
std::optional<ListEntry> parseListLineNLST(std::string_view line, const std::vector<std::string>& fields);

} // namespace tarnwick::ftps
