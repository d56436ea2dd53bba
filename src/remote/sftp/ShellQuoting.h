#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The path as one word that every POSIX shell (dash, bash, busybox sh, zsh) reads back as the same
// bytes: inside single quotes, where nothing is special, with each apostrophe written as '\''.
// Safe for any bytes, including line breaks and non-ASCII.
std::string shellQuotePath(std::string_view path);

// True when the path has a byte of 0x80 or more (a non-ASCII name).
bool needsSSHFallback(std::string_view path) noexcept;

} // namespace tarnwick
