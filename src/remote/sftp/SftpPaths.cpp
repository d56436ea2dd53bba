/*
 * Handles remote paths as plain '/'-separated strings: it splits off a parent, joins a child, vets
 * names from listings and names temporary files.
 */
#include "remote/sftp/SftpPaths.h"

#include "platform/Utf8.h"
#include "platform/Uuid.h"
#include "remote/UploadTemporaryNames.h"

namespace tarnwick::sftp_paths {

std::string parentDirectory(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // For example, "a/b" gives "a" and "/a" gives "/".
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string child(std::string_view directory, std::string_view name) {
    if (directory.empty())
        return std::string(name);
    std::string path(directory);
    // This avoids a doubled slash, so child("/", "x") is "/x".
    if (path.back() != '/')
        path += '/';
    return path.append(name);
}

bool isUsableEntryName(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    return isValidUtf8(name);
}

std::string serverTemporaryFile() {
    return "/tmp/trwk_" + Uuid::generate().text();
}

std::string siblingTemporaryFile(std::string_view path, std::string_view stamp) {
    // A bare name has an empty parent, so its temporary is a bare name too.
    return child(parentDirectory(path), uploadTemporaryName(kFileTemporaryPrefix, stamp));
}

} // namespace tarnwick::sftp_paths
