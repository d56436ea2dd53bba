#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick::HTTPDateFormatter {

// Dates as WebDAV servers write them, as whole seconds since 1970 UTC (truncated toward zero), or none
// when the text has neither form. Pure; any thread.

// RFC 1123, "Sun, 06 Nov 1994 08:49:37 GMT" (English names; zone GMT, UTC, UT or +hhmm/-hhmm).
std::optional<std::int64_t> parseRFC1123(std::string_view text) noexcept;

// ISO 8601 internet date-time to the second, "1994-11-06T08:49:37Z" or with "+hh:mm"/"+hhmm".
std::optional<std::int64_t> parseISO8601(std::string_view text) noexcept;

// The RFC 1123 form first, then the ISO 8601 form.
std::optional<std::int64_t> parseHTTPDate(std::string_view text) noexcept;

} // namespace tarnwick::HTTPDateFormatter
