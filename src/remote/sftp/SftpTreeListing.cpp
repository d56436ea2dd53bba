/*
 * Lists a remote folder tree with one shell command instead of many SFTP directory reads.
 * findCommand builds a find invocation that prints NUL-terminated records, and parseFindOutput
 * turns them back into a RemoteListing. Each record's path is checked name by name: names that may
 * not be synced are dropped, and upload temporaries are set aside as leftovers. Output that is out
 * of form fails the whole parse with a problem text rather than a partial listing. The kept
 * entries are finally sorted folder by folder.
 */
#include "remote/sftp/SftpTreeListing.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/sftp/SftpPaths.h"
#include "remote/sftp/ShellQuoting.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <vector>

namespace tarnwick::sftp_tree {
namespace {

// One parsed find record: type is find's %y letter, and mtime stays empty when the time is not
// above 0.
struct Record {
    char type = 0;
    std::int64_t size = 0;
    std::optional<std::int64_t> mtime;
    std::string path;
};

bool readNumber(std::string_view& text, std::int64_t& value) {
    // from_chars accepts a leading minus and stops at the first non-digit; overflow or no digits
    // at all fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool readSpace(std::string_view& text) {
    if (text.empty() || text.front() != ' ')
        return false;
    text.remove_prefix(1);
    return true;
}

// "<type> <size> <seconds>[.<fraction>] <path>"; the time is truncated toward zero and kept only
// when above 0, as a directory read gives it.
std::optional<Record> parseRecord(std::string_view text) {
    Record record;
    // A type letter and at least one more byte must be present, and the type must be a letter.
    if (text.size() < 2 || !std::isalpha(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    record.type = text.front();
    text.remove_prefix(1);
    std::int64_t seconds = 0;
    if (!readSpace(text) || !readNumber(text, record.size) || record.size < 0 || !readSpace(text) ||
        !readNumber(text, seconds))
        return std::nullopt;
    // The fraction find prints after the seconds must be digits and is then dropped, so "12.75"
    // keeps 12 seconds.
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        // find_first_not_of gives npos when every remaining byte is a digit; min caps that at the
        // text's size.
        const auto digits = std::min(text.find_first_not_of("0123456789"), text.size());
        if (digits == 0)
            return std::nullopt;
        text.remove_prefix(digits);
    }
    // Everything after the last separator space is the path, so a path may itself contain spaces.
    if (!readSpace(text) || text.empty())
        return std::nullopt;
    record.path = std::string(text);
    if (seconds > 0)
        record.mtime = seconds;
    return record;
}

// Folder-by-folder order: "/" sorts before every byte a name may hold.
bool walkOrder(const RemoteListingEntry& a, const RemoteListingEntry& b) {
    // A folder entry's path ends in "/", which is cut off before comparing so the folder sorts by
    // its own name.
    const std::string_view left =
        a.isDirectory ? std::string_view(a.path).substr(0, a.path.size() - 1) : std::string_view(a.path);
    const std::string_view right =
        b.isDirectory ? std::string_view(b.path).substr(0, b.path.size() - 1) : std::string_view(b.path);
    return std::lexicographical_compare(
        left.begin(), left.end(), right.begin(), right.end(), [](char x, char y) {
            const auto rank = [](char c) {
                // With '/' ranked below every other byte, a folder's contents follow it directly:
                // folder "a", then "a/x", then file "a-b". Plain byte order would put "a-b" before
                // "a/x", since '-' is below '/'.
                return c == '/' ? -1 : static_cast<int>(static_cast<unsigned char>(c));
            };
            return rank(x) < rank(y);
        });
}

enum class PathCheck { usable, leftOut, leftOutHere, uploadLeftover, malformed };

// Whether every name of the path may be synced; `leftOutHere` when the last name is the first that
// may not (the one to log), `leftOut` when a folder above it already was, `uploadLeftover` when the
// last name is an upload temporary in a folder that is synced.
PathCheck checkPath(const std::string& path, int& depth) {
    // depth counts the names examined; for a usable path it equals its number of names, so "a/b/c"
    // gives 3.
    depth = 0;
    std::size_t start = 0;
    for (;;) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view name(path.data() + start, end - start);
        ++depth;
        // An empty name comes from a leading, trailing or doubled slash.
        if (name.empty() || name == "." || name == "..")
            return PathCheck::malformed;
        // A hidden name counts as an upload leftover only when it is the last name and
        // uploadTemporaryStamp yields a stamp; any other hidden name leaves the path out.
        if (isHiddenRemoteName(name))
            return end == path.size() && uploadTemporaryStamp(name) ? PathCheck::uploadLeftover
                                                                    : PathCheck::leftOut;
        // Only a bad last name is reported as leftOutHere, so a bad folder is logged once at its
        // own record and not again for each path inside it.
        if (!sftp_paths::isUsableEntryName(name))
            return end == path.size() ? PathCheck::leftOutHere : PathCheck::leftOut;
        if (end == path.size())
            return PathCheck::usable;
        start = end + 1;
    }
}

// What find prints of each entry: "<type> <size> <seconds> <path>" and a zero byte.
constexpr const char* kRecordFormat = "'%y %s %T@ %P\\0'";

} // namespace

// find is given one level more than maxDepth, so the deepest folders still appear and
// parseFindOutput can mark them as not read. Upload temporaries are printed only when they are
// regular files. Other dot-names, except the secure folder, are pruned, so find neither prints
// them nor descends into them. With -H, find follows a symbolic link only when it is the starting
// path.
std::string findCommand(const std::string& base, int maxDepth) {
    // An empty base lists from ".", the command's working directory.
    std::string start = base.empty() ? std::string(".") : base;
    // A base such as "-x" becomes "./-x".
    if (start.front() == '-')
        start = "./" + start; // never read as an option
    // The C locale keeps the time's decimal point a point.
    return "LC_ALL=C find -H " + shellQuotePath(start) + " -mindepth 1 -maxdepth " +
           std::to_string(maxDepth + 1) + " '(' -name '" + std::string(kFileTemporaryPrefix) +
           "*.part' -o -name '" + std::string(kWebDAVTemporaryPrefix) + "*.part' ')' -type f -printf " +
           kRecordFormat + " -o -name '.*' ! -name " + shellQuotePath(kSecureFolderServerName) +
           " -prune -o -printf " + kRecordFormat;
}

std::optional<RemoteListing> parseFindOutput(std::string_view output, int maxDepth, std::string& problem) {
    RemoteListing listing;
    // Every record ends in a NUL, so output that does not end in one was cut off. Empty output is
    // a valid empty listing.
    if (!output.empty() && output.back() != '\0') {
        problem = "the output does not end with a complete record";
        return std::nullopt;
    }
    std::unordered_set<std::string> folders;
    std::unordered_set<std::string> seen;
    while (!output.empty()) {
        // The check above guarantees a final NUL, so end is never npos here.
        const auto end = output.find('\0');
        const auto text = output.substr(0, end);
        output.remove_prefix(end + 1);
        auto record = parseRecord(text);
        if (!record) {
            problem = "a record is not in the expected form";
            return std::nullopt;
        }
        // A path printed twice fails the whole parse instead of being merged.
        if (!seen.insert(record->path).second) {
            problem = "a path is listed twice";
            return std::nullopt;
        }
        int depth = 0;
        const auto check = checkPath(record->path, depth);
        // Only one level beyond maxDepth is allowed, matching the extra level find was asked for.
        if (check == PathCheck::malformed || depth > maxDepth + 1) {
            problem = "a path is not a plain relative path";
            return std::nullopt;
        }
        if (check == PathCheck::leftOutHere)
            FPLog::write("SFTP list: skipping a name that is not valid UTF-8 or not a plain name in dir=\"" +
                         escapedForLog(sftp_paths::parentDirectory(record->path)) + "\"");
        // Left-out records are skipped after the log line above, and their paths are never added
        // to folders.
        if (check != PathCheck::usable && check != PathCheck::uploadLeftover)
            continue;
        const auto parent = sftp_paths::parentDirectory(record->path);
        // find prints each folder before descending into it. A kept entry whose folder has not
        // been recorded means the output is out of order, or the folder was not listed as 'd'.
        if (!parent.empty() && !folders.contains(parent)) {
            problem = "an entry's folder was not listed before it";
            return std::nullopt;
        }
        if (check == PathCheck::uploadLeftover) {
            // Leftovers of any type other than a regular file are dropped.
            if (record->type == 'f')
                listing.uploadLeftovers.push_back({record->path, record->size, false, record->mtime});
            continue;
        }
        if (record->type == 'd') {
            folders.insert(record->path);
            listing.entries.push_back({record->path + "/", 0, true, std::nullopt});
            // A folder at depth maxDepth+1 was printed but not looked into: with maxDepth 2,
            // "a/b/c" has depth 3, so it is listed as unreadable.
            if (depth > maxDepth)
                listing.unreadableDirectories.push_back(record->path + "/");
        } else if (record->type == 'f') {
            listing.entries.push_back({record->path, record->size, false, record->mtime});
        }
    }
    // find's own order is not this folder-by-folder order, so the entries are sorted here.
    std::sort(listing.entries.begin(), listing.entries.end(), walkOrder);
    return listing;
}

} // namespace tarnwick::sftp_tree
