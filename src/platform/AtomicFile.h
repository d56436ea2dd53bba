#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Replaces `target` whole: writes a temporary file beside it, flushes it to disk and renames it over
// the target, so a reader sees the old or the new content, never a mix. The file gets `mode`.
// Throws Error (domain "POSIX") when any step fails; the target is then unchanged.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0600);

// Reads a whole file; none when it is missing or unreadable.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) noexcept;

} // namespace tarnwick
