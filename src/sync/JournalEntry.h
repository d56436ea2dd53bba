#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarnwick {

// What both sides were known to share for one file when a run last ended.
struct JournalEntry {
    std::int64_t size = 0;
    // Whole seconds since 1970 UTC, truncated toward zero; none when unknown.
    std::optional<std::int64_t> mtime;

    bool operator==(const JournalEntry&) const = default;
};

// Relative file path (local form of the secure folder, no leading "/") to its entry.
using Journal = std::unordered_map<std::string, JournalEntry>;

// The content of one journal file, bound to the server host and normalised root it was made for.
struct JournalFile {
    std::string host;
    std::string rootPath;
    Journal entries;
};

} // namespace tarnwick
