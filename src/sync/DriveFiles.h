#pragma once

#include "sync/DirectoryAccess.h"
#include "sync/JournalEntry.h"
#include "sync/LocalFileIdentity.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::SyncEngine {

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
    // Renames this location's file or folder to `to` in the same folder unless `to` exists; false
    // then. Throws Error (POSIX) on any other failure.
    bool moveAsideTo(const std::string& to) const;
    // Moves this location's file into another open folder of the same file system as `to`, unless
    // that name exists there; false then. Throws Error (POSIX) on any other failure.
    bool moveInto(const FileDescriptor& folder, const std::string& to) const;
    // Moves this location's file or folder aside under a free conflicted-copy name (conflictCopyName,
    // now) and returns that name. Throws Error on failure.
    std::string moveAsideAsConflictCopy() const;
    // True when this location holds a folder (not a link to one).
    bool isFolder() const noexcept;
    // True when `other` in this folder holds the same bytes as this location's file; read in blocks,
    // and only when the sizes agree. False on any failure.
    bool sameContentAs(const std::string& other) const noexcept;
    // SHA-256 of this location's file (lower-case hex), read without following a link, together with
    // what the file was while it was read; none when it cannot be read or changed meanwhile.
    std::optional<std::pair<std::string, LocalFileIdentity>> contentHash() const noexcept;
    // Sets the modification time of `name`, whole seconds since 1970; false on failure.
    bool setModificationTime(const std::string& name, std::int64_t seconds) const noexcept;

private:
    bool moveWithoutReplacing(int toFolder, const std::string& to) const;
    bool moveWithoutNoReplaceFlag(int toFolder, const std::string& to) const;

    FileDescriptor folder_;
    std::filesystem::path folderPath_;
    std::string name_;
};

// True when the file is still what the drive listing saw: the same size and time and, where the
// listing recorded it (`listed` not all zero), the same inode, nanosecond time and change time.
bool matchesListing(const LocalFileIdentity& current, const JournalEntry& listedEntry,
                    const LocalFileIdentity& listed) noexcept;

// A fresh hidden name for a file being written in the target's folder; hidden names take no part in
// synchronisation, so a half-written file is never listed or uploaded.
std::string temporarySiblingName(std::string_view purpose);

// `path` with its last component replaced by `name` ("d/a", "b" gives "d/b").
std::string siblingPath(std::string_view path, std::string_view name);

// "<stem> (conflicted copy YYYY-MM-DD hhmmss).<ext>" in local time; the extension is what follows
// the last "." of the name (none for "Makefile"), and `attempt` > 1 adds " <attempt>" before ")".
std::string conflictCopyName(std::string_view name, std::chrono::system_clock::time_point when,
                             int attempt = 1);

} // namespace tarnwick::SyncEngine
