#pragma once

#include "sync/DirectoryAccess.h"
#include "sync/DriveFiles.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::SyncEngine {

// The freedesktop.org trash that files a run removes from the drive go to, so a wrong deletion can be
// undone from the file manager: the home trash ($XDG_DATA_HOME/Trash) when the drive is on the home's
// file system (a folder drive), otherwise ".Trash-<uid>" at the drive's top (the image drive), which
// the drive listing skips like every dot-name. Made when first needed.
class DriveTrash {
public:
    explicit DriveTrash(std::filesystem::path syncBase) : syncBase_(std::move(syncBase)) {}

    // Moves the location's file into the trash with its ".trashinfo"; `relPath` is its path below the
    // drive. Throws Error when the trash cannot be made or the file cannot be moved; the file then
    // stays where it is.
    void moveToTrash(const DriveFileLocation& location, std::string_view relPath);

    // The trash folder chosen for the drive (holding "files" and "info").
    const std::filesystem::path& folder();

private:
    void open();
    std::string reserveInfoFile(const std::string& name, std::string_view originalPath) const;

    std::filesystem::path syncBase_;
    std::filesystem::path folder_;
    bool isHomeTrash_ = false;
    FileDescriptor files_, info_;
};

} // namespace tarnwick::SyncEngine
