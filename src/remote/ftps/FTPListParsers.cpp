/*
 * Parses FTP directory listings into entries with a name, a directory flag, a size and a UTC
 * modification time with its precision, from MLSD fact lines or from LIST output in ls or
 * MS-DOS/IIS style. ListingAnswerReader takes the answer in chunks through feed, which splits on
 * LF, caps line length and line count, and reads each line with readMLSDLine or readListLine.
 * finish then reads a last line with no LF, turns lone words into unreadable lines when other
 * lines have columns, and hands everything to collected. collected counts lines and joins an entry
 * with the unreadable lines after it into a name holding line breaks. The parse* functions wrap
 * the single-line readers and keep only entries.
 */
#include "remote/ftps/FTPListParsers.h"

#include "config/FPLog.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <utility>

namespace tarnwick::ftps {
namespace {

using Kind = LineReading::Kind;

constexpr std::string_view kSpaceAndTab = " \t";

// An all-blank text gives an empty view; otherwise the span from the first to the last non-blank
// byte, so "  a b\t" gives "a b".
std::string_view trimmedSpaceAndTab(std::string_view text) {
    const auto first = text.find_first_not_of(kSpaceAndTab);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpaceAndTab) - first + 1);
}

// Each byte goes through tolower as unsigned char, so bytes above 127 never reach it as negative
// values.
std::string lowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

bool isDigit(char character) {
    return character >= '0' && character <= '9';
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A decimal signed 64-bit number with an optional sign; none for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Digits only, so "-1" and "+1" are refused; a 20-digit number passes allDigits but overflows in
// parseInteger and gives none.
std::optional<std::int64_t> parseSize(std::string_view text) {
    return allDigits(text) ? parseInteger(text) : std::nullopt;
}

// The lines of an answer without their line ends (LF, or CR LF). A CR anywhere else stays.
std::vector<std::string_view> linesOf(std::string_view output) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        // With no further LF, end becomes the text's size, so a last line without LF is kept and
        // start passes the end; a final LF adds no empty line, while "a\n\nb" gives "a", "" and
        // "b".
        const auto end = std::min(output.find('\n', start), output.size());
        auto line = output.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool isBlank(std::string_view line) {
    return trimmedSpaceAndTab(line).empty();
}

// Fields separated by runs of spaces, with the offset where each starts in the line.
struct Field {
    std::string_view text;
    std::size_t offset = 0;

    std::size_t end() const noexcept { return offset + text.size(); }
};

// Only spaces separate, so a tab stays inside a field; "  ab  c" gives "ab" at 2 and "c" at 6. The
// offsets let a name be cut from the line itself, keeping its inner runs of spaces.
std::vector<Field> fieldsOf(std::string_view line) {
    std::vector<Field> fields;
    std::size_t position = 0;
    while ((position = line.find_first_not_of(' ', position)) != std::string_view::npos) {
        const auto end = std::min(line.find(' ', position), line.size());
        fields.push_back({line.substr(position, end - position), position});
        position = end;
    }
    return fields;
}

LineReading entryReading(std::string_view name, bool isDirectory, std::int64_t size) {
    // A directory's size is always 0, whatever the line showed.
    return {Kind::entry, {std::string(name), isDirectory, isDirectory ? 0 : size, std::nullopt}, false};
}

LineReading skippedReading() {
    return {Kind::skipped, {}, false};
}

LineReading unreadableReading() {
    return {Kind::unreadable, {}, false};
}

// --- times ------------------------------------------------------------------------------------

constexpr std::int64_t kSecondsPerDay = 86400;

// A listed time and what it is exact to; no seconds when the line shows none this parser can read.
struct ListedTime {
    std::optional<std::int64_t> seconds;
    // 1 when seconds are shown, 60 when only minutes are, 86400 for a date with a year and no
    // time.
    std::int64_t precision = 1;
};

// Only an entry with known seconds gets a time; otherwise the reading comes back unchanged.
LineReading withTime(LineReading reading, const ListedTime& time) {
    if (reading.kind == Kind::entry && time.seconds) {
        reading.entry.mtime = time.seconds;
        reading.entry.timePrecisionSeconds = time.precision;
    }
    return reading;
}

// Seconds since 1970 UTC of a date and time of day; none for one that does not exist (31 April).
std::optional<std::int64_t> utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok())
        return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

int yearOf(std::int64_t seconds) {
    // Flooring to whole days gives the UTC calendar day of the moment, whose year is returned.
    const auto days =
        std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    return static_cast<int>(std::chrono::year_month_day(days).year());
}

// Assumes the text is all digits; every caller checks this first, with at most four digits.
int digitsValue(std::string_view digits) {
    int value = 0;
    for (const char digit : digits)
        value = value * 10 + (digit - '0');
    return value;
}

struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool hasSeconds = false;
};

// A text `isTimeOfDay` accepts: "9:05", "23:59", "23:59:07".
ClockTime clockTimeOf(std::string_view text) {
    const auto colon = text.find(':');
    ClockTime clock{digitsValue(text.substr(0, colon)), digitsValue(text.substr(colon + 1, 2)), 0, false};
    if (text.size() > colon + 3) {
        clock.second = digitsValue(text.substr(colon + 4));
        clock.hasSeconds = true;
    }
    return clock;
}

ListedTime listedAt(std::optional<std::int64_t> seconds, const ClockTime& clock) {
    return {seconds, clock.hasSeconds ? 1 : 60};
}

// English month abbreviations only: a name in another language gives no time.
int monthNumber(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() != 3)
        return 0;
    const auto lower = lowercased(name);
    const auto found = std::find(kMonths.begin(), kMonths.end(), lower);
    return found == kMonths.end() ? 0 : static_cast<int>(found - kMonths.begin()) + 1;
}

// "Mon DD HH:MM" has no year: ls shows it for the last six months, so it is the latest year that does
// not put the time in the future (a day of leeway for clocks that disagree).
ListedTime inLatestFittingYear(int month, int day, const ClockTime& clock, std::int64_t now) {
    // Next year is tried first, then this year, then last year. On 5 January 2025, "Dec 30 10:00"
    // is in the future for 2026 and 2025, so it is 2024; at 23:00 on 31 December 2024, "Jan 1
    // 00:30" falls within the day of leeway and stays in 2025. A 29 February in three non-leap
    // years gives no time.
    const int thisYear = yearOf(now);
    for (int year = thisYear + 1; year >= thisYear - 1; --year) {
        const auto seconds = utcSeconds(year, month, day, clock.hour, clock.minute, clock.second);
        if (seconds && *seconds <= now + kSecondsPerDay)
            return listedAt(seconds, clock);
    }
    return {};
}

// --- ls style ---------------------------------------------------------------------------------

// "drwxr-xr-x" and its kin: a type letter and nine permission letters (more may follow: ACL marks).
bool isPermissionField(std::string_view field) {
    static constexpr std::string_view kTypes = "-dlbcpsD";
    static constexpr std::string_view kModes = "-rwxsStTlL";
    if (field.size() < 10 || kTypes.find(field[0]) == std::string_view::npos)
        return false;
    return std::all_of(field.begin() + 1, field.begin() + 10,
                       [](char c) { return kModes.find(c) != std::string_view::npos; });
}

bool isDayOfMonth(std::string_view text) {
    // At most two digits valued 1 to 31, so "01" passes.
    const auto day = text.size() <= 2 ? parseSize(text) : std::nullopt;
    return day && *day >= 1 && *day <= 31;
}

// "9:05", "23:59" or "23:59:07".
bool isTimeOfDay(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return false;
    const auto minutes = text.substr(colon + 1);
    return allDigits(text.substr(0, colon)) &&
           (minutes.size() == 2 ? allDigits(minutes)
                                : minutes.size() == 5 && minutes[2] == ':' &&
                                      allDigits(minutes.substr(0, 2)) && allDigits(minutes.substr(3)));
}

bool isYear(std::string_view text) {
    return text.size() == 4 && allDigits(text);
}

// A month name in any language: letters and dots, no digits ("Jan", "Mär", "janv.").
bool isMonthName(std::string_view text) {
    return !text.empty() && text.size() <= 12 && std::none_of(text.begin(), text.end(), isDigit);
}

// "2025-01-31".
bool isIsoDate(std::string_view text) {
    return text.size() == 10 && text[4] == '-' && text[7] == '-' && allDigits(text.substr(0, 4)) &&
           allDigits(text.substr(5, 2)) && allDigits(text.substr(8, 2));
}

// The index of the date's last field when a date starts at field `first`: "Jan 31 12:00",
// "Jan 31 2025" or "2025-01-31 12:00".
std::optional<std::size_t> dateEndingAt(const std::vector<Field>& fields, std::size_t first) {
    if (first + 1 < fields.size() && isIsoDate(fields[first].text) && isTimeOfDay(fields[first + 1].text))
        return first + 1;
    if (first + 2 < fields.size() && isMonthName(fields[first].text) &&
        isDayOfMonth(fields[first + 1].text) &&
        (isTimeOfDay(fields[first + 2].text) || isYear(fields[first + 2].text)))
        return first + 2;
    return std::nullopt;
}

// The time of an ls date whose fields `dateEndingAt` found from `first` to `last`.
ListedTime lsTime(const std::vector<Field>& fields, std::size_t first, std::size_t last, std::int64_t now) {
    // Only the ISO form makes the date span two fields.
    if (last == first + 1) { // "2025-01-31 12:00"
        const auto date = fields[first].text;
        const auto clock = clockTimeOf(fields[last].text);
        return listedAt(utcSeconds(digitsValue(date.substr(0, 4)), digitsValue(date.substr(5, 2)),
                                   digitsValue(date.substr(8, 2)), clock.hour, clock.minute, clock.second),
                        clock);
    }
    const int month = monthNumber(fields[first].text);
    const int day = digitsValue(fields[first + 1].text);
    // An unknown month gives no time, yet the entry is still read.
    if (month == 0)
        return {};
    if (isYear(fields[last].text))
        return {utcSeconds(digitsValue(fields[last].text), month, day, 0, 0, 0), kSecondsPerDay};
    return inLatestFittingYear(month, day, clockTimeOf(fields[last].text), now);
}

// Permissions, links, owner, group (often missing), size, date, name. The date is found from the
// left, right after a size, so the columns before it may vary; the name is every byte after the one
// separator that follows it.
LineReading readUnixLine(std::string_view line, const std::vector<Field>& fields, std::int64_t now) {
    const char type = fields[0].text[0];
    if (type != '-' && type != 'd')
        return skippedReading(); // links, devices, pipes, sockets: nothing to sync
    // Starting at 2 keeps field 0, the permissions, from being taken as the size. When a date is
    // found with no number before it, the search goes on rightwards.
    for (std::size_t first = 2; first < fields.size(); ++first) {
        const auto last = dateEndingAt(fields, first);
        if (!last)
            continue;
        const auto size = parseSize(fields[first - 1].text);
        if (!size)
            continue;
        const auto nameStart = fields[*last].end() + 1;
        // Nothing after the date means the name is missing.
        if (nameStart >= line.size())
            return unreadableReading();
        const auto name = line.substr(nameStart);
        if (isDotOrDotDot(name))
            return skippedReading();
        return withTime(entryReading(name, type == 'd', *size), lsTime(fields, first, *last, now));
    }
    return unreadableReading();
}

// --- MS-DOS / IIS style -----------------------------------------------------------------------

// "01-31-25", "01-31-2025", "2025-01-31" and the same with "/" or ".".
bool isNumericDate(std::string_view text) {
    int groups = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find_first_of("-/.", start), text.size());
        const auto group = text.substr(start, end - start);
        if (!allDigits(group) || group.size() > 4)
            return false;
        ++groups;
        start = end + 1;
    }
    return groups == 3;
}

// "10:00AM", "10:00 PM" has its own field; "22:00".
bool isDOSTime(std::string_view text) {
    const auto lower = lowercased(text);
    std::string_view clock = lower;
    if (clock.ends_with("am") || clock.ends_with("pm"))
        clock.remove_suffix(2);
    return isTimeOfDay(clock);
}

// IIS pads "<DIR>" to a fixed column with ten spaces; any further space belongs to the name.
constexpr std::size_t kDirectoryPadding = 10;

// "01-31-25" and "01-31-2025" are month first, "2025-01-31" year first; a two-digit year below 70 is
// in this century. "10:00PM", or "10:00" with "PM" in `meridiem`, or "22:00".
ListedTime dosTime(std::string_view date, std::string_view time, std::string_view meridiem) {
    // Splits the date just as isNumericDate does, into exactly three groups.
    std::array<std::string_view, 3> groups;
    std::size_t start = 0;
    for (auto& group : groups) {
        const auto end = std::min(date.find_first_of("-/.", start), date.size());
        group = date.substr(start, end - start);
        start = end + 1;
    }
    // Only a four-digit first group means year first; a day-first date such as "31.01.2025" is
    // read month first, where month 31 gives no time.
    const bool yearFirst = groups[0].size() == 4;
    const auto yearText = yearFirst ? groups[0] : groups[2];
    int year = digitsValue(yearText);
    // Two-digit years: 25 becomes 2025 and 85 becomes 1985.
    if (yearText.size() <= 2)
        year += year < 70 ? 2000 : 1900;
    const int month = digitsValue(yearFirst ? groups[1] : groups[0]);
    const int day = digitsValue(yearFirst ? groups[2] : groups[1]);
    auto clockText = lowercased(time);
    std::string suffix = lowercased(meridiem);
    // A suffix attached to the time wins over the separate field.
    if (clockText.ends_with("am") || clockText.ends_with("pm")) {
        suffix = clockText.substr(clockText.size() - 2);
        clockText.resize(clockText.size() - 2);
    }
    auto clock = clockTimeOf(clockText);
    if (suffix == "am" || suffix == "pm") {
        if (clock.hour < 1 || clock.hour > 12)
            return {};
        // 12 AM becomes 0 and 12 PM stays 12; "10:00PM" gives 22. An hour outside 1 to 12 with a
        // suffix, such as "13:00PM", gives no time.
        clock.hour = clock.hour % 12 + (suffix == "pm" ? 12 : 0);
    }
    return listedAt(utcSeconds(year, month, day, clock.hour, clock.minute, clock.second), clock);
}

// Date, time, an optional AM or PM field, then "<DIR>" or a size, then the name; a field must
// follow the marker.
LineReading readMSDOSLine(std::string_view line, const std::vector<Field>& fields) {
    if (fields.size() < 4 || !isNumericDate(fields[0].text) || !isDOSTime(fields[1].text))
        return unreadableReading();
    std::size_t column = 2;
    const auto meridiem = lowercased(fields[2].text);
    if (meridiem == "am" || meridiem == "pm")
        ++column;
    if (column + 1 >= fields.size())
        return unreadableReading();
    const auto& marker = fields[column];
    // A file's name starts one byte after its size, so only one separator is dropped.
    std::size_t nameStart = marker.end() + 1;
    const bool isDirectory = lowercased(marker.text) == "<dir>";
    std::int64_t size = 0;
    if (isDirectory) {
        // Skipping starts right after "<DIR>" and stops one byte before the line end, so at least
        // one byte of name remains. With eleven spaces before "my dir" the name is " my dir".
        nameStart = marker.end();
        for (std::size_t skipped = 0; skipped < kDirectoryPadding && nameStart < line.size() &&
                                      line[nameStart] == ' ' && nameStart + 1 < line.size();
             ++skipped)
            ++nameStart;
    } else {
        const auto parsed = parseSize(marker.text);
        if (!parsed)
            return unreadableReading();
        size = *parsed;
    }
    if (nameStart >= line.size())
        return unreadableReading();
    const auto name = line.substr(nameStart);
    if (isDotOrDotDot(name))
        return skippedReading();
    return withTime(entryReading(name, isDirectory, size),
                    dosTime(fields[0].text, fields[1].text, column == 3 ? fields[2].text : ""));
}

// --- whole answers ----------------------------------------------------------------------------

ListingReading collected(const std::vector<LineReading>& readings, const std::vector<std::string>& texts) {
    ListingReading listing;
    enum class Previous { other, entry, brokenName } previous = Previous::other;
    for (std::size_t index = 0; index < readings.size(); ++index) {
        const auto& reading = readings[index];
        // A reading without a saved text counts as an empty line.
        const auto& line = index < texts.size() ? texts[index] : std::string();
        switch (reading.kind) {
        case Kind::entry:
            listing.entries.push_back(reading.entry);
            ++listing.readLines;
            previous = Previous::entry;
            break;
        case Kind::skipped:
            ++listing.readLines;
            previous = Previous::other;
            break;
        case Kind::unreadable:
            ++listing.unreadableLines;
            // The entry before and this line are most likely one name with a line break in it.
            if (previous == Previous::entry) {
                if (isValidUtf8(line))
                    listing.namesWithLineBreaks.push_back(listing.entries.back().name + "\n" + line);
                listing.entries.pop_back();
                previous = isValidUtf8(line) ? Previous::brokenName : Previous::other;
            } else if (previous == Previous::brokenName && isValidUtf8(line)) {
                listing.namesWithLineBreaks.back() += "\n" + line;
            } else {
                previous = Previous::other;
            }
            break;
        }
    }
    return listing;
}

// "modify=YYYYMMDDHHMMSS", UTC, with an optional fraction of a second that is dropped.
ListedTime mlsdTime(std::string_view modify) {
    const auto whole = modify.substr(0, modify.find('.'));
    if (whole.size() != 14 || !allDigits(whole))
        return {};
    return {utcSeconds(digitsValue(whole.substr(0, 4)), digitsValue(whole.substr(4, 2)),
                       digitsValue(whole.substr(6, 2)), digitsValue(whole.substr(8, 2)),
                       digitsValue(whole.substr(10, 2)), digitsValue(whole.substr(12, 2))),
            1};
}

} // namespace

// The system clock, in whole seconds since 1970.
std::int64_t secondsSince1970() noexcept {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ListingReading readMLSDOutput(std::string_view output) {
    // The whole answer in one call, with no practical cap on the number of lines.
    ListingAnswerReader reader(ListingAnswerReader::Style::mlsd, SIZE_MAX);
    reader.feed(output);
    return reader.finish();
}

ListingReading readLISTOutput(std::string_view output) {
    ListingAnswerReader reader(ListingAnswerReader::Style::list, SIZE_MAX);
    reader.feed(output);
    return reader.finish();
}

// Call feed as bytes arrive, then finish once. A line whose bytes would exceed kMaxLineBytes is
// dropped before it can grow further and becomes one unreadable reading when its LF arrives. Once
// the readings number more than maxLines_, false is returned and all later bytes are ignored;
// blank lines add no reading and do not count.
bool ListingAnswerReader::feed(std::string_view bytes) {
    while (!bytes.empty() && !tooManyLines_) {
        const auto end = bytes.find('\n');
        const auto piece = bytes.substr(0, end);
        if (!partialTooLong_ && partialLine_.size() + piece.size() > kMaxLineBytes) {
            partialTooLong_ = true;
            partialLine_.clear();
        }
        if (!partialTooLong_)
            partialLine_.append(piece);
        if (end == std::string_view::npos)
            break;
        if (partialTooLong_)
            readings_.push_back(unreadableReading());
        else
            readLine(partialLine_);
        partialLine_.clear();
        partialTooLong_ = false;
        // Keeps one text slot per reading, including the unreadable ones pushed here.
        texts_.resize(readings_.size());
        tooManyLines_ = readings_.size() > maxLines_;
        bytes.remove_prefix(end + 1);
    }
    return !tooManyLines_;
}

// Removes one CR. Text is saved only for unreadable or bare-name lines, the ones collected may
// join to a name.
void ListingAnswerReader::readLine(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (isBlank(line))
        return;
    // A name we cannot represent is unknown, never a file that is gone.
    if (!isValidUtf8(line))
        readings_.push_back(unreadableReading());
    else
        readings_.push_back(style_ == Style::mlsd ? readMLSDLine(line) : readListLine(line, now_));
    // The text of a line that may be the rest of a name with a line break, for telling the user.
    texts_.resize(readings_.size());
    if (readings_.back().kind == Kind::unreadable || readings_.back().isBareName)
        texts_.back() = std::string(line);
}

// A last line without LF is still read.
ListingReading ListingAnswerReader::finish() {
    if (partialTooLong_)
        readings_.push_back(unreadableReading());
    else if (!partialLine_.empty())
        readLine(partialLine_);
    partialLine_.clear();
    partialTooLong_ = false;
    if (style_ == Style::list) {
        // Entries and skipped lines, "total 12" among them, count as lines with columns.
        const bool hasColumns =
            std::any_of(readings_.begin(), readings_.end(), [](const LineReading& reading) {
                return reading.kind != Kind::unreadable && !reading.isBareName;
            });
        // Among ls or MS-DOS lines, a lone word is the rest of a name that held a line break.
        if (hasColumns) {
            for (auto& reading : readings_) {
                if (reading.isBareName)
                    reading = unreadableReading();
            }
        }
    }
    texts_.resize(readings_.size());
    // The exchanges leave the reader with no readings or texts.
    auto readings = std::exchange(readings_, {});
    return collected(readings, std::exchange(texts_, {}));
}

// Facts end at the first space and the name is all that follows, spaces included; a missing or bad
// size gives 0 and marks the size as unknown.
LineReading readMLSDLine(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return unreadableReading();
    const auto facts = line.substr(0, space);
    const auto name = line.substr(space + 1);
    const auto type = lowercased(extractFact(facts, "type").value_or(""));
    if (type.empty() || name.empty())
        return unreadableReading();
    // The type is compared lowercased, so "File" counts; a directory gets no time even when a
    // modify fact is present.
    if (type == "file") {
        const auto size = parseInteger(extractFact(facts, "size").value_or(""));
        auto reading = entryReading(name, false, size.value_or(0));
        reading.entry.sizeKnown = size.has_value();
        return withTime(std::move(reading), mlsdTime(extractFact(facts, "modify").value_or("")));
    }
    if (type == "dir" && !isDotOrDotDot(name))
        return entryReading(name, true, 0);
    return skippedReading(); // "cdir", "pdir", links and other special types
}

LineReading readListLine(std::string_view line) {
    return readListLine(line, secondsSince1970());
}

// Checks in order: "total" line, ls permissions, MS-DOS date, a lone word; anything else is
// unreadable.
LineReading readListLine(std::string_view line, std::int64_t now) {
    const auto fields = fieldsOf(line);
    if (fields.empty())
        return skippedReading();
    // Skipped only with exactly two fields and a digits-only count.
    if (fields.size() == 2 && fields[0].text == "total" && parseSize(fields[1].text))
        return skippedReading();
    if (isPermissionField(fields[0].text))
        return readUnixLine(line, fields, now);
    if (isNumericDate(fields[0].text))
        return readMSDOSLine(line, fields);
    // A lone word is read as a file of unknown size and marked bare so finish can treat it as part
    // of a broken name.
    if (fields.size() == 1) {
        auto reading =
            isDotOrDotDot(fields[0].text) ? skippedReading() : entryReading(fields[0].text, false, 0);
        reading.isBareName = true;
        reading.entry.sizeKnown = false;
        return reading;
    }
    return unreadableReading();
}

// A separate path through the caller's parser: lines that are not UTF-8 are logged and dropped,
// lines the parser refuses are dropped silently, and no names are joined.
std::vector<ListEntry> parseListOutput(std::string_view output, const LineParser& parser) {
    std::vector<ListEntry> entries;
    for (const auto line : linesOf(output)) {
        if (isBlank(line))
            continue;
        if (!isValidUtf8(line)) {
            FPLog::write("FTPS listing line skipped: not UTF-8");
            continue;
        }
        if (auto entry = parser(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

// Facts are split at ';', and keys are trimmed and compared without case; the first match wins, so
// "Type=file;Size=42;" with "size" gives "42". Parts without '=' are passed over.
std::optional<std::string> extractFact(std::string_view facts, std::string_view key) {
    const std::string wanted = lowercased(key);
    std::size_t start = 0;
    while (start < facts.size()) {
        const auto end = std::min(facts.find(';', start), facts.size());
        const auto part = trimmedSpaceAndTab(facts.substr(start, end - start));
        start = end + 1;
        const auto equals = part.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (lowercased(trimmedSpaceAndTab(part.substr(0, equals))) == wanted)
            return std::string(trimmedSpaceAndTab(part.substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<ListEntry> parseMLSDLine(std::string_view line) {
    auto reading = readMLSDLine(line);
    return reading.kind == Kind::entry ? std::optional(std::move(reading.entry)) : std::nullopt;
}

std::optional<ListEntry> parseListLine(std::string_view line) {
    // Reads against the current clock.
    auto reading = readListLine(line);
    return reading.kind == Kind::entry ? std::optional(std::move(reading.entry)) : std::nullopt;
}

std::optional<ListEntry> parseListLineMSDOS(std::string_view line) {
    // Skips format detection: only the MS-DOS reading is tried.
    auto reading = readMSDOSLine(line, fieldsOf(line));
    return reading.kind == Kind::entry ? std::optional(std::move(reading.entry)) : std::nullopt;
}

// The line itself is ignored; exactly one non-empty field that is not "." or ".." becomes a
// non-directory entry of size 0.
std::optional<ListEntry> parseListLineNLST(std::string_view, const std::vector<std::string>& fields) {
    if (fields.size() != 1 || fields[0].empty() || isDotOrDotDot(fields[0]))
        return std::nullopt;
    return ListEntry{fields[0], false, 0, std::nullopt, false};
}

} // namespace tarnwick::ftps
