/*
 * Parses the two date forms WebDAV servers send into seconds since 1970 UTC. Both parsers consume
 * their input from the front with small helpers, each of which drops what it matched. Both reject
 * any leftover text. The fields go into a CivilTime, which is validated and converted with a
 * day-count formula, and the zone offset is subtracted at the end. parseHTTPDate tries the RFC
 * 1123 form first.
 */
#include "remote/webdav/HTTPDateFormatter.h"

#include <array>
#include <charconv>

namespace tarnwick::HTTPDateFormatter {

namespace {

// The time fields are those of the text as written. offsetSeconds converts them to UTC.
struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int offsetSeconds = 0; // east of UTC
};

// The array positions are the indices takeName returns: "Mon" is 0, and "Jan" is 0, which
// parseRFC1123 turns into month 1.
constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly `width` digits at the front of `text` and drops them.
bool takeDigits(std::string_view& text, std::size_t width, int& value) noexcept {
    if (text.size() < width)
        return false;
    for (std::size_t i = 0; i < width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    // This cannot fail, since the characters were just checked to be digits. For example, "06"
    // with width 2 gives 6.
    std::from_chars(text.data(), text.data() + width, value);
    text.remove_prefix(width);
    return true;
}

bool takeLiteral(std::string_view& text, std::string_view literal) noexcept {
    if (!text.starts_with(literal))
        return false;
    text.remove_prefix(literal.size());
    return true;
}

// The first name that matches is taken. All names are three letters, so none is a prefix of
// another.
template <std::size_t N>
bool takeName(std::string_view& text, const std::array<std::string_view, N>& names, int& index) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (takeLiteral(text, names[i])) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool isLeapYear(int year) noexcept {
    // For example, 1900 is not a leap year, but 2000 and 2024 are.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) noexcept {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

bool isValid(const CivilTime& t) noexcept {
    // The month is checked first, so daysInMonth is only reached with an index from 0 to 11. This
    // rejects dates such as 31 April or 29 February 2023.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysInMonth(t.year, t.month) &&
           t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept {
    // Worked example for 1970-01-01: the year becomes 1969, era 4, yearOfEra 369, dayOfYear 306,
    // dayOfEra 135080. Then 4 × 146097 + 135080 − 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::optional<std::int64_t> secondsSince1970(const CivilTime& t) noexcept {
    if (!isValid(t))
        return std::nullopt;
    const std::int64_t days = daysFromCivil(t.year, t.month, t.day);
    // For example, "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 days × 86400 + 31777 = 784111777.
    // The same clock time at +0200 is 7200 seconds earlier in UTC.
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second - t.offsetSeconds;
}

// "+hhmm", "-hhmm", "+hh:mm" or "-hh:mm", the whole rest of the text.
bool takeNumericOffset(std::string_view& text, int& offsetSeconds) noexcept {
    if (text.empty() || (text.front() != '+' && text.front() != '-'))
        return false;
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    int hours = 0, minutes = 0;
    if (!takeDigits(text, 2, hours))
        return false;
    // The colon is optional, so "+0530" and "+05:30" both give 19800 seconds.
    takeLiteral(text, ":");
    if (!takeDigits(text, 2, minutes) || hours > 23 || minutes > 59)
        return false;
    offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return true;
}

bool takeTimeOfDay(std::string_view& text, CivilTime& t) noexcept {
    return takeDigits(text, 2, t.hour) && takeLiteral(text, ":") && takeDigits(text, 2, t.minute) &&
           takeLiteral(text, ":") && takeDigits(text, 2, t.second);
}

bool takeRFC1123Zone(std::string_view& text, int& offsetSeconds) noexcept {
    // The zone names must be the whole remaining text. The text is then emptied so the final
    // emptiness check passes.
    if (text == "GMT" || text == "UTC" || text == "UT") {
        text = {};
        return true;
    }
    return takeNumericOffset(text, offsetSeconds);
}

} // namespace

std::optional<std::int64_t> parseRFC1123(std::string_view text) noexcept {
    CivilTime t;
    int dayName = 0, monthIndex = 0;
    // The day name must be present, but it is not compared with the date.
    const bool parsed = takeName(text, kDayNames, dayName) && takeLiteral(text, ", ") &&
                        takeDigits(text, 2, t.day) && takeLiteral(text, " ") &&
                        takeName(text, kMonthNames, monthIndex) && takeLiteral(text, " ") &&
                        takeDigits(text, 4, t.year) && takeLiteral(text, " ") && takeTimeOfDay(text, t) &&
                        takeLiteral(text, " ") && takeRFC1123Zone(text, t.offsetSeconds) && text.empty();
    if (!parsed)
        return std::nullopt;
    t.month = monthIndex + 1;
    return secondsSince1970(t);
}

std::optional<std::int64_t> parseISO8601(std::string_view text) noexcept {
    CivilTime t;
    bool parsed = takeDigits(text, 4, t.year) && takeLiteral(text, "-") && takeDigits(text, 2, t.month) &&
                  takeLiteral(text, "-") && takeDigits(text, 2, t.day) && takeLiteral(text, "T") &&
                  takeTimeOfDay(text, t);
    // "Z" or the offset must end the text. Fractional seconds such as "08:49:37.5Z" make the parse
    // fail.
    parsed = parsed && (text == "Z" || (takeNumericOffset(text, t.offsetSeconds) && text.empty()));
    if (!parsed)
        return std::nullopt;
    return secondsSince1970(t);
}

std::optional<std::int64_t> parseHTTPDate(std::string_view text) noexcept {
    // Text in neither form gives no value from either parser.
    if (auto seconds = parseRFC1123(text))
        return seconds;
    return parseISO8601(text);
}

} // namespace tarnwick::HTTPDateFormatter
