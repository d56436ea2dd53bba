#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The path as one bash word in ANSI-C quotes ($'...'): apostrophes and backslashes escaped, printable
// ASCII as it is, every other byte as \xHH. Safe for any bytes, including line breaks.
std::string bashQuotePath(std::string_view path);

// True when the path has a byte of 0x80 or more (a non-ASCII name).
bool needsSSHFallback(std::string_view path) noexcept;

} // namespace tarnwick
