#pragma once

#include <filesystem>
#include <string_view>

namespace tarnwick {

// A private folder (0700) for one operation's temporary files in the data folder's own temporary place
// ("<data folder>/tmp"), never the system's shared /tmp: what it holds may be large and is the
// user's. It is removed with everything in it at destruction; a folder whose process was killed is
// removed when a later process makes its first folder there.
class PrivateTemporaryFolder {
public:
    // `purpose` starts the folder's name ("ftps-list"). Throws Error when there is no data folder or
    // the folder cannot be made.
    explicit PrivateTemporaryFolder(std::string_view purpose);
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // The temporary place itself (it may not exist yet); for tests and clean-up.
    static std::filesystem::path place();

private:
    std::filesystem::path path_;
};

} // namespace tarnwick
