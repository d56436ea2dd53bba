#pragma once

#include "sync/PathTable.h"
#include "sync/StringPool.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

// What both sides were known to share for one file when a run last ended.
struct JournalEntry {
    std::int64_t size = 0;
    // Whole seconds since 1970 UTC, truncated toward zero; none when unknown.
    std::optional<std::int64_t> mtime;
    // The server's own time for the file where it differs from `mtime` (a server stamps an upload
    // with the time it arrived); none when the server showed `mtime` or nothing.
    std::optional<std::int64_t> serverMtime = std::nullopt;

    // The state the server was last seen in.
    JournalEntry onServer() const noexcept { return {size, serverMtime ? serverMtime : mtime, std::nullopt}; }

    bool operator==(const JournalEntry&) const = default;
};

// Relative file path (local form of the secure folder, no leading "/") to its entry, one entry per
// path. Built for a million files: the paths live in one pool and the table allocates nothing per
// entry. Iterating gives records with `path` and `value`, in insertion order.
class Journal {
public:
    using Record = PathTable<JournalEntry>::Record;

    Journal() = default;
    Journal(std::initializer_list<std::pair<std::string_view, JournalEntry>> entries);
    Journal(const Journal& other);
    Journal& operator=(const Journal& other);
    Journal(Journal&&) noexcept = default;
    Journal& operator=(Journal&&) noexcept = default;

    void insertOrAssign(std::string_view path, const JournalEntry& entry);
    const JournalEntry* find(std::string_view path) const noexcept { return table_.find(path); }
    bool contains(std::string_view path) const noexcept { return find(path) != nullptr; }
    std::size_t size() const noexcept { return table_.size(); }
    bool empty() const noexcept { return size() == 0; }
    void reserve(std::size_t entries) { table_.reserve(entries); }

    auto begin() const noexcept { return table_.records().begin(); }
    auto end() const noexcept { return table_.records().end(); }

    // The same paths with the same entries, in any order.
    bool operator==(const Journal& other) const noexcept;

private:
    StringPool paths_;
    PathTable<JournalEntry> table_;
};

// The content of one journal file, bound to the server host and normalised root it was made for and,
// when written by a version that knows them, to the connection identity and the drive's identity.
struct JournalFile {
    std::string host;
    std::string rootPath;
    std::optional<std::string> connection;
    std::optional<std::string> driveIdentity;
    Journal entries;
};

} // namespace tarnwick
