/*
 * Creates per-operation private folders under the data folder's tmp place and removes each folder
 * on destruction. Every folder name embeds the creating process's id and a freshly generated UUID.
 * The first construction in a process scans the place once and deletes folders whose owning
 * process no longer exists, reclaiming leftovers from processes that were killed or crashed.
 */
#include "config/TemporaryPlace.h"

#include "config/AppPaths.h"
#include "platform/Error.h"
#include "platform/Uuid.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// The process that made a folder named "<purpose>-<pid>-<uuid>"; none for any other name.
std::optional<pid_t> ownerOf(const std::string& name) {
    constexpr std::size_t kUuidLength = 36;
    // The name must end in a dash followed by 36 UUID characters and have at least one more
    // character before that dash; any other name is not one of these folders.
    if (name.size() <= kUuidLength + 2 || name[name.size() - kUuidLength - 1] != '-')
        return std::nullopt;
    const auto uuidDash = name.size() - kUuidLength - 1;
    // Searching back from just before the UUID's dash means a purpose that itself contains dashes
    // still parses correctly.
    const auto pidDash = name.rfind('-', uuidDash - 1);
    if (pidDash == std::string::npos)
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data() + pidDash + 1, name.data() + uuidDash, pid);
    // The whole span must be digits and the value positive; a pid of zero or less would make
    // kill() address a process group.
    if (error != std::errc() || end != name.data() + uuidDash || pid <= 0)
        return std::nullopt;
    return pid;
}

bool processHasEnded(pid_t pid) noexcept {
    // Only ESRCH counts as ended. EPERM means the process exists under another user, so its folder
    // is kept.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Folders of processes that ended without removing them (killed, crashed). Once per process.
void removeLeftovers(const std::filesystem::path& place) noexcept {
    static std::once_flag once;
    std::call_once(once, [&place] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(place, error)) {
            const auto owner = ownerOf(entry.path().filename().string());
            std::error_code ignored;
            // Folders of this process, folders of live processes, plain files and symlinks are
            // never removed.
            if (owner && *owner != ::getpid() && processHasEnded(*owner) && entry.is_directory(ignored) &&
                !entry.is_symlink(ignored))
                std::filesystem::remove_all(entry.path(), ignored);
        }
    });
}

} // namespace

std::filesystem::path PrivateTemporaryFolder::place() {
    const auto data = AppPaths::applicationSupportBaseURL();
    if (!data)
        throw Error(kAppErrorDomain, 5, "There is no data folder for temporary files (HOME is not set).");
    return *data / "tmp";
}

PrivateTemporaryFolder::PrivateTemporaryFolder(std::string_view purpose) {
    const auto folder = place();
    AppPaths::ensureBaseDirectoryExists();
    // An existing place is accepted, and its mode is left as found.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw posixError(errno, "create " + folder.string());
    removeLeftovers(folder);
    path_ =
        folder / (std::string(purpose) + "-" + std::to_string(::getpid()) + "-" + Uuid::generate().text());
    // Unlike the place, the operation's own folder must be new.
    if (::mkdir(path_.c_str(), 0700) != 0)
        throw posixError(errno, "create " + path_.string());
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace tarnwick
