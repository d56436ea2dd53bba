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

    // The drive's file as it was recorded, where the file system tells: inode, and modification and
    // change times in nanoseconds since 1970 (a rewrite moves the change time even when a tool puts
    // the old modification time back). 0 when unknown.
    std::uint64_t inode = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;
    // For an entry whose time is not older than the run that recorded it (whole seconds cannot show a
    // same-size rewrite later in that second, so the next run compares content instead): when that run
    // started, whole seconds since 1970, and the SHA-256 of the content then (plain text for the
    // secure folder, lower-case hex; empty when it could not be read). 0 and empty for other entries.
    std::int64_t racyRunStart = 0;
    std::string contentHash = {};

    // The state the server was last seen in.
    JournalEntry onServer() const noexcept { return {size, serverMtime ? serverMtime : mtime, std::nullopt}; }
    bool hasLocalIdentity() const noexcept { return inode != 0; }
    bool isRacy() const noexcept { return racyRunStart != 0; }
    // The same entry, taken at its word again once a run has looked at its content.
    JournalEntry withoutRacyMark() const {
        auto plain = *this;
        plain.racyRunStart = 0;
        plain.contentHash.clear();
        return plain;
    }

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
