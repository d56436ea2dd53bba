#pragma once

#include <filesystem>
#include <sys/stat.h>

namespace tarnwick {

// What a local file is when an upload starts to send it, to tell before the upload is put in place
// whether the file was written meanwhile (what arrived may then mix two versions): a write in place
// moves its size, its modification time (nanoseconds) or its change time, a replacement its inode.
class SentFileState {
public:
    // Throws the POSIX Error of stat.
    explicit SentFileState(const std::filesystem::path& file);

    // Throws remote_errors::localFileChangedWhileSent when the file is not what it was when this was
    // taken (a file gone since counts as changed).
    void requireUnchanged() const;

private:
    std::filesystem::path file_;
    struct stat taken_ {};
};

} // namespace tarnwick
