#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::webdav {

// Text helpers for WebDAV answers and URLs. None of them fails towards the caller.

// The text without leading and trailing white space and line breaks.
std::string_view trimmed(std::string_view text) noexcept;

// The first `characters` code points of valid UTF-8 text (all of it when shorter).
std::string_view utf8Prefix(std::string_view text, std::size_t characters) noexcept;

// A whole decimal integer: optional "+" or "-", digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseWholeInteger(std::string_view text) noexcept;

// Percent-escapes decoded; none when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

// Every byte outside the characters a URL path allows (letters, digits, "-._~!$&'()*+,;=:@/") as %XX.
std::string percentEncodedPath(std::string_view path);

// Standard Base64 with padding and no line breaks.
std::string base64Encoded(std::string_view bytes);

} // namespace tarnwick::webdav
