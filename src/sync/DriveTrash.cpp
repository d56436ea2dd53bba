#include "sync/DriveTrash.h"

#include "platform/Error.h"
#include "platform/Uuid.h"
#include "platform/XdgPaths.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::SyncEngine {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
constexpr int kNameAttempts = 1000;
constexpr int kRandomNameAttempts = 5;

std::optional<dev_t> deviceOf(const std::filesystem::path& path) noexcept {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_dev;
}

// The nearest folder of `path` that exists: the home trash may not be made yet.
std::optional<dev_t> deviceOfNearestExisting(std::filesystem::path path) noexcept {
    for (;;) {
        if (const auto device = deviceOf(path))
            return device;
        if (!path.has_relative_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

// Makes `name` below the open folder (mode 0700, never through a link) and opens it.
FileDescriptor openOrMake(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return FileDescriptor();
    return FileDescriptor(::openat(parent, name, kFolderFlags));
}

// The path as a trash info file writes it: bytes outside the URI's unreserved set and "/" escaped.
std::string escapedPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        if ((byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') ||
            character == '/' || character == '-' || character == '_' || character == '.' ||
            character == '~') {
            escaped.push_back(character);
            continue;
        }
        escaped.push_back('%');
        escaped.push_back(kHex[byte >> 4]);
        escaped.push_back(kHex[byte & 0xF]);
    }
    return escaped;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int descriptor, std::string_view text) noexcept {
    while (!text.empty()) {
        const auto written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

const std::filesystem::path& DriveTrash::folder() {
    if (!files_)
        open();
    return folder_;
}

void DriveTrash::open() {
    const auto data = xdg::dataFolder();
    const auto driveDevice = deviceOf(syncBase_);
    if (!driveDevice)
        throw posixError(errno, "Cannot open the drive folder " + syncBase_.string());
    const auto homeTrash = data ? std::optional(data->parent_path() / "Trash") : std::nullopt;
    isHomeTrash_ = homeTrash && deviceOfNearestExisting(*homeTrash) == driveDevice;
    FileDescriptor trash;
    if (isHomeTrash_) {
        folder_ = *homeTrash;
        std::filesystem::create_directories(folder_.parent_path());
        trash =
            openOrMake(FileDescriptor(::open(folder_.parent_path().c_str(), kFolderFlags)).get(), "Trash");
    } else {
        const std::string name = ".Trash-" + std::to_string(::getuid());
        folder_ = syncBase_ / name;
        const FileDescriptor root = openDriveRoot(syncBase_);
        trash = root ? openOrMake(root.get(), name.c_str()) : FileDescriptor();
    }
    if (trash) {
        files_ = openOrMake(trash.get(), "files");
        info_ = openOrMake(trash.get(), "info");
    }
    if (!files_ || !info_)
        throw posixError(errno, "Cannot open the trash folder " + folder_.string());
}

// The trash info file is made first and exclusively: it reserves the name in "files" as well.
std::string DriveTrash::reserveInfoFile(const std::string& name, std::string_view originalPath) const {
    const std::string contents =
        "[Trash Info]\nPath=" + escapedPath(originalPath) + "\nDeletionDate=" + deletionDate() + "\n";
    // Numbered names first, as file managers make them; once those are used up, random ones, so that
    // a trash full of one name never stops a deletion (the file would stay and come back).
    for (int attempt = 1; attempt <= kNameAttempts + kRandomNameAttempts; ++attempt) {
        const std::string candidate = attempt == 1               ? name
                                      : attempt <= kNameAttempts ? name + "." + std::to_string(attempt)
                                                                 : name + "." + Uuid::generate().text();
        const std::string infoName = candidate + ".trashinfo";
        const FileDescriptor file(::openat(info_.get(), infoName.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file && errno == EEXIST)
            continue;
        if (!file || !writeAll(file.get(), contents)) {
            const int error = errno;
            ::unlinkat(info_.get(), infoName.c_str(), 0);
            throw posixError(error, "Cannot write to the trash folder " + folder_.string());
        }
        struct stat status {};
        if (::fstatat(files_.get(), candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            ::unlinkat(info_.get(), infoName.c_str(), 0); // taken in "files" by another program
            continue;
        }
        return candidate;
    }
    throw posixError(EEXIST, "No free name in the trash folder " + folder_.string());
}

void DriveTrash::moveToTrash(const DriveFileLocation& location, std::string_view relPath) {
    if (!files_)
        open();
    // The home trash names the file absolutely; a trash at the drive's top relative to that top.
    const auto original =
        isHomeTrash_ ? (location.folderPath() / location.name()).string() : std::string(relPath);
    const auto name = reserveInfoFile(location.name(), original);
    if (location.moveInto(files_, name))
        return;
    const int error = errno;
    ::unlinkat(info_.get(), (name + ".trashinfo").c_str(), 0);
    throw posixError(error == 0 ? EEXIST : error,
                     "Cannot move " + location.filePath().string() + " to the trash");
}

} // namespace tarnwick::SyncEngine
