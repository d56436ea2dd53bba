/*
 * Adds a folder to the desktop's sidebar lists. The path becomes a percent-encoded file URI. A
 * line is appended to the GTK bookmarks file unless some line's first word is already that URI.
 * Where KDE's places file exists, a bookmark entry is inserted before its last closing tag. Each
 * list is rewritten whole through replaceList, which keeps the file's permission bits. The
 * outcomes are folded into one code, which addTarnwickToFinderSidebar logs and turns into a
 * message for the user.
 */
#include "drive/DriveSidebar.h"

#include "config/FPLog.h"
#include "drive/DriveLayout.h"
#include "platform/AtomicFile.h"
#include "platform/XdgPaths.h"

#include <algorithm>
#include <sys/stat.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// When outcomes are folded, failed outranks added, and added outranks present.
enum class Added { added, present, failed };

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string fileURI(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // The high nibble comes first: 0x20 gives hex[2] then hex[0], which is "%20".
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::string xmlEscaped(const std::string& text) {
    // The href attribute is written in double quotes, so only these four characters are replaced.
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Writes the list back with the mode it had, so other programs can still read it as before.
bool replaceList(const fs::path& file, const std::string& content) {
    struct stat status {};
    // Keeps the permission bits, including setuid, setgid and sticky. A file that cannot be
    // stat'ed, such as a new one, gets 0644.
    const unsigned mode = ::stat(file.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
    try {
        // Creates the list's folder when it is missing, for example gtk-3.0. An exception from
        // here or from the write turns into false.
        fs::create_directories(file.parent_path());
        writeFileAtomically(file, content, mode);
        return true;
    } catch (...) {
        return false;
    }
}

Added addToGtkBookmarks(const fs::path& file, const std::string& uri) {
    std::error_code error;
    const bool exists = fs::exists(file, error);
    // A missing bookmarks file counts as empty and is created. A file that exists but cannot be
    // read fails.
    const auto content = exists ? readWholeFile(file) : std::optional<std::string>("");
    if (!content)
        return Added::failed;
    size_t start = 0;
    while (start < content->size()) {
        auto end = content->find('\n', start);
        if (end == std::string::npos)
            end = content->size();
        const auto line = content->substr(start, end - start);
        if (line.substr(0, line.find(' ')) == uri)
            return Added::present;
        start = end + 1;
    }
    auto updated = *content;
    // Without this newline, the new entry would be glued onto the last line of a file that lacks a
    // final newline.
    if (!updated.empty() && !updated.ends_with('\n'))
        updated += '\n';
    updated += uri + "\n";
    return replaceList(file, updated) ? Added::added : Added::failed;
}

// KDE's places live in an XBEL file; an entry goes before its closing tag.
Added addToKdePlaces(const fs::path& file, const std::string& uri, const std::string& title) {
    const auto content = readWholeFile(file);
    if (!content)
        return Added::failed;
    const auto href = "href=\"" + xmlEscaped(uri) + "\"";
    // The href text anywhere in the file counts as present, whatever element it is in.
    if (content->find(href) != std::string::npos)
        return Added::present;
    // The last closing tag is used, and a file without one fails rather than being given a new
    // one.
    const auto closing = content->rfind("</xbel>");
    if (closing == std::string::npos)
        return Added::failed;
    const auto entry = " <bookmark " + href + ">\n  <title>" + xmlEscaped(title) + "</title>\n </bookmark>\n";
    return replaceList(file, content->substr(0, closing) + entry + content->substr(closing)) ? Added::added
                                                                                             : Added::failed;
}

std::optional<fs::path> kdePlacesFile() {
    const auto data = xdg::dataFolder();
    if (!data)
        return std::nullopt;
    // The places file sits in the parent of the data folder. When it does not exist, no KDE entry
    // is tried, so only the GTK list decides the result.
    const auto file = data->parent_path() / "user-places.xbel";
    std::error_code error;
    return fs::exists(file, error) ? std::optional(file) : std::nullopt;
}

} // namespace

std::int32_t DriveSidebar::addPathToFinderFavorites(const char* path) noexcept {
    try {
        // A null pointer becomes an empty path, which is not absolute and so gives -2.
        const fs::path folder(path == nullptr ? "" : path);
        if (!folder.is_absolute())
            return -2;
        const auto configHome = xdg::configHome();
        if (!configHome)
            return -1;
        // Normalising drops "." and ".." segments, so "/home/u/./Tarnwick" and "/home/u/Tarnwick"
        // give the same URI and the duplicate checks can find each other.
        const auto uri = fileURI(folder.lexically_normal().string());
        std::vector<Added> results{addToGtkBookmarks(*configHome / "gtk-3.0" / "bookmarks", uri)};
        if (const auto places = kdePlacesFile())
            results.push_back(addToKdePlaces(*places, uri, folder.filename().string()));
        // One failed list makes the whole call -1, even when another list did get the entry.
        // Otherwise the result is 0 if any list gained it, and 1 when every list already had it.
        if (std::find(results.begin(), results.end(), Added::failed) != results.end())
            return -1;
        return std::find(results.begin(), results.end(), Added::added) != results.end() ? 0 : 1;
    } catch (...) {
        return -1;
    }
}

std::string DriveSidebar::addTarnwickToFinderSidebar(const SyncVolumeManager& volume) {
    // The mount point is what the user knows; a folder drive's root is behind its link.
    auto folder = volume.currentSyncFolderURL();
    std::error_code error;
    if (!folder || !fs::exists(*folder, error))
        return "Drive not mounted. Use Remount drive first.";
    // equivalent follows the link, so in folder mode the mount point matches the folder it links
    // to. The user is then given the mount point. On an error equivalent gives false, and the
    // drive root is kept.
    if (const auto mountPoint = drive::configuredMountPoint();
        mountPoint && fs::equivalent(*mountPoint, *folder, error))
        folder = mountPoint;
    const auto code = addPathToFinderFavorites(folder->c_str());
    FPLog::write("[DriveWatcher] sidebar entry for path=\"" + folder->string() +
                 "\" result=" + std::to_string(code));
    if (code == 0)
        return "Added to file manager sidebar. It will appear in Save and Open dialogs.";
    // This message covers both 1 (already listed) and the negative error codes.
    return "Could not add to sidebar (it may already be there, or see error " + std::to_string(code) + ").";
}

} // namespace tarnwick
