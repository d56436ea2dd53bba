#pragma once

#include "sync/DirectoryAccess.h"
#include "sync/JournalEntry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::SyncEngine {

// What a file on the drive is right now, precise enough to notice a write between two looks.
struct LocalFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    // Size and whole seconds since 1970, truncated toward zero: what the journal and the planner keep.
    JournalEntry journalEntry() const noexcept;
    bool operator==(const LocalFileIdentity&) const = default;
};

// One folder of the drive, opened without following links and without leaving the drive root, and the
// name of a file in it. Every change execution makes on the drive goes through one of these, so a link
// swapped in after the drive was listed redirects nothing.
class DriveFileLocation {
public:
    // Opens the folder that holds `relPath`, creating missing folders when `createFolders` is set.
    // Throws Error (POSIX domain) when the folder cannot be opened or made, or lies outside the drive.
    DriveFileLocation(const std::filesystem::path& syncBase, std::string_view relPath, bool createFolders);

    const std::string& name() const noexcept { return name_; }
    // The folder as a path, for the clients and the crypto, which take paths.
    const std::filesystem::path& folderPath() const noexcept { return folderPath_; }
    std::filesystem::path filePath() const { return folderPath_ / name_; }

    // The regular file at `name` (links are not followed); none when missing or of another kind.
    std::optional<LocalFileIdentity> identity(const std::string& name) const noexcept;
    std::optional<LocalFileIdentity> identity() const noexcept { return identity(name_); }

    // Removes `name` in this folder (never a folder); false when it failed or was not there.
    bool remove(const std::string& name) const noexcept;
    // Renames `from` over this location's file. Throws Error (POSIX) on failure.
    void replaceWith(const std::string& from) const;
    // Renames this location's file to `to` in the same folder unless `to` exists; false then.
    // Throws Error (POSIX) on any other failure.
    bool moveAsideTo(const std::string& to) const;
    // Sets the modification time of `name`, whole seconds since 1970; false on failure.
    bool setModificationTime(const std::string& name, std::int64_t seconds) const noexcept;

private:
    FileDescriptor folder_;
    std::filesystem::path folderPath_;
    std::string name_;
};

// A fresh hidden name for a file being written in the target's folder; hidden names take no part in
// synchronisation, so a half-written file is never listed or uploaded.
std::string temporarySiblingName(std::string_view purpose);

// "<stem> (conflicted copy YYYY-MM-DD hhmmss).<ext>" in local time; the extension is what follows
// the last "." of the name (none for "Makefile"), and `attempt` > 1 adds " <attempt>" before ")".
std::string conflictCopyName(std::string_view name, std::chrono::system_clock::time_point when,
                             int attempt = 1);

} // namespace tarnwick::SyncEngine
