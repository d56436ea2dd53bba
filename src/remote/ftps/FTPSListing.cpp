// The listing walk of FTPSViaCurlClient: breadth first, every folder of one tree level listed by one
// curl run (one login, one control connection for all of them), with the listing command chosen by the
// account's saved strategy, MLSD falling back to LIST, and the strategy that worked kept for the rest
// of the client's life.
#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/TextTrim.h"
#include "remote/RemoteErrors.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/ftps/CurlText.h"
#include "remote/ftps/FTPSListingBatch.h"
#include "remote/ftps/FTPSViaCurlClient.h"

#include <algorithm>
#include <chrono>

namespace tarnwick {
namespace {

// curl's exit status when the server refuses to change into the URL's folder.
constexpr int kCurlRemoteAccessDenied = 9;
// curl's exit status when the server refuses the login.
constexpr int kCurlLoginDenied = 67;

std::string listingBase(const std::string& root) {
    const auto first = root.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    return root.substr(first, root.find_last_not_of('/') - first + 1);
}

std::vector<std::string> nonEmptyComponents(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// curl's exit statuses of a server that did not answer in time or whose connection failed: it would
// not answer another listing command either.
bool isStallOrLostConnection(int status) noexcept {
    switch (status) {
    case 6:  // could not resolve host
    case 7:  // could not connect
    case 28: // operation timed out
    case 35: // TLS handshake failed
    case 52: // nothing received
    case 55: // send failed
    case 56: // receive failed
        return true;
    default:
        return false;
    }
}

// The folder as the user knows it, made safe to show: its name comes from the server.
std::string shownFolder(const std::string& basePath) {
    return "\"/" + escapedForLog(basePath) + "\"";
}

// curl's code stays in the error's cause, for the log; the message says what happened.
Error listFailure(const std::string& basePath, int status, double seconds) {
    std::string curlMessage = "curl list failed (" + std::to_string(status) + ")";
    if (status == kCurlLoginDenied)
        return remote_errors::ftpsCurlFailed(
            curlMessage +
            " — exit 67: server often rejects extra simultaneous FTP logins; Tarnwick now lists "
            "subfolders one-by-one. If this persists, narrow Root path or ask the host to raise "
            "connection limits.");
    const auto cause = remote_errors::ftpsCurlFailed(curlMessage);
    const auto folder = shownFolder(basePath);
    if (status == 28)
        return Error("Remote", static_cast<std::int64_t>(RemoteFailure::timedOut),
                     "The server stopped answering while listing " + folder + " (no answer within " +
                         std::to_string(static_cast<long long>(seconds + 0.5)) + " s).",
                     cause);
    if (isStallOrLostConnection(status))
        return Error("Remote", static_cast<std::int64_t>(RemoteFailure::notConnected),
                     "The connection to the server failed while listing " + folder + ".", cause);
    if (status == kCurlRemoteAccessDenied)
        return Error("FTPS", 50, "The server would not open the folder " + folder + ".", cause);
    return Error("FTPS", 50, "The server did not list the folder " + folder + ".", cause);
}

Error listingTooLarge(const std::string& what) {
    return Error("FTPS", 51, "The server's listing " + what + ", so the sync stopped before reading it.");
}

std::string tooLargeText(const std::string& basePath, const ftps::FolderAnswer& answer,
                         const ftps::ListingBounds& bounds) {
    if (answer.bytes >= bounds.maxBytes)
        return "of " + shownFolder(basePath) + " was larger than " +
               std::to_string(bounds.maxBytes / (1024 * 1024)) + " MiB";
    return "of " + shownFolder(basePath) + " held more than " + std::to_string(bounds.maxLines) + " lines";
}

// A name is one path component: one holding "/" or NUL (a hostile or broken server) could reach
// outside the drive, so it is left out.
bool isUnsafeName(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
}

// curl refuses to send a path with control characters (an escape sequence, say) to the server, so
// such a folder cannot be listed: it is unknown.
bool holdsControlBytes(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// NLST names carry no type, so LIST decides what NLST would only have announced.
FTPSListStrategy startingStrategy(FTPSListStrategy saved) {
    return saved == FTPSListStrategy::nlst ? FTPSListStrategy::list : saved;
}

} // namespace

RemoteListing FTPSViaCurlClient::listRecursive(const std::string& root) {
    requireConnected();
    if (!listStrategy_)
        listStrategy_ = startingStrategy(capabilities_.ftpsListStrategy);
    RemoteListing listing;
    const std::string base = listingBase(root);
    std::vector<Subdirectory> level{{base, "", 0}};
    while (!level.empty()) {
        const auto readings = fetchLevel(level);
        std::vector<Subdirectory> nextLevel;
        for (std::size_t index = 0; index < level.size(); ++index) {
            auto subdirectories = finishFolder(level[index], readings[index], listing);
            nextLevel.insert(nextLevel.end(), std::make_move_iterator(subdirectories.begin()),
                             std::make_move_iterator(subdirectories.end()));
        }
        // Every folder's answer is bounded; so is the whole tree, which the run holds in memory.
        if (static_cast<std::int64_t>(listing.entries.size()) > limits().maxEntriesPerListing)
            throw remote_errors::listingHasTooManyEntries(limits().maxEntriesPerListing);
        level = std::move(nextLevel);
    }
    addTimesToTheSecond(base, listing);
    if (*listStrategy_ != FTPSListStrategy::mlsd)
        listing.timePrecisionSeconds = 60; // LIST shows hours and minutes
    knownDirectories_.clear();
    knownDirectories_.insert(base);
    for (const auto& entry : listing.entries)
        if (entry.isDirectory)
            knownDirectories_.insert((base.empty() ? "" : base + "/") +
                                     entry.path.substr(0, entry.path.size() - 1));
    return listing;
}

// The secure folder's files compare by time alone (their sizes are those of the sealed form), so they
// get the MDTM answer an upload also records wherever the listing gave no time to the second. Upload
// leftovers get it too: their age tells a killed upload from one under way.
void FTPSViaCurlClient::addTimesToTheSecond(const std::string& base, RemoteListing& listing) const {
    const std::string securePrefix = std::string(kSecureFolderServerName) + "/";
    const auto needsTime = [](const RemoteListingEntry& entry) {
        return !entry.isDirectory && (!entry.mtime || entry.timePrecisionSeconds > 1);
    };
    std::vector<RemoteListingEntry*> files;
    for (auto& entry : listing.entries)
        if (entry.path.starts_with(securePrefix) && needsTime(entry))
            files.push_back(&entry);
    for (auto& leftover : listing.uploadLeftovers)
        if (needsTime(leftover))
            files.push_back(&leftover);
    askExactTimes(base, files);
}

// LIST gives minutes: a file whose listed minute cannot vouch for it gets its second from MDTM, one
// command per file, so that only those files cost more than the listing.
void FTPSViaCurlClient::refineListedTimes(RemoteListing& listing, const std::string& root,
                                          const std::vector<std::size_t>& entries) {
    std::vector<RemoteListingEntry*> files;
    for (const auto index : entries)
        if (index < listing.entries.size() && !listing.entries[index].isDirectory &&
            listing.entries[index].timePrecisionSeconds > 1)
            files.push_back(&listing.entries[index]);
    if (files.empty())
        return;
    try {
        askExactTimes(listingBase(root), files);
    } catch (...) {
        // The listed minutes stay: the run compares in minutes, and by content where they cannot tell.
        FPLog::write("FTPS: MDTM for " + std::to_string(files.size()) +
                     " file(s) failed; their listed minutes stay");
    }
}

// Commands sent before the transfer name paths from the login directory; one run asks for many.
void FTPSViaCurlClient::askExactTimes(const std::string& base,
                                      const std::vector<RemoteListingEntry*>& listed) const {
    const auto serverPath = [&](const RemoteListingEntry& entry) {
        return base.empty() ? entry.path : base + "/" + entry.path;
    };
    std::vector<RemoteListingEntry*> files;
    for (auto* entry : listed)
        if (ftps::isCommandSafe(serverPath(*entry)))
            files.push_back(entry);
    for (std::size_t first = 0; first < files.size(); first += ftps::kURLsPerCurlRun) {
        const auto last = std::min(files.size(), first + ftps::kURLsPerCurlRun);
        auto arguments = curlBaseArgs();
        for (const char* argument : {"-s", "-v", "-I", "--max-time", "60", "-K", "-"})
            arguments.push_back(argument);
        for (auto index = first; index < last; ++index)
            arguments.insert(arguments.end(), {"-Q", "*MDTM " + serverPath(*files[index])});
        arguments.push_back(ftpURLForListDirectory(""));
        const auto replies = ftps::mdtmReplies(runner_.runText(curlRun(arguments)).output);
        for (auto index = first; index < last; ++index) {
            const auto reply = replies.find(serverPath(*files[index]));
            const auto seconds =
                reply == replies.end() ? std::nullopt : ftps::secondsFromMdtmReply(reply->second);
            if (seconds) {
                files[index]->mtime = seconds;
                files[index]->timePrecisionSeconds = 1;
            }
        }
    }
}

std::string FTPSViaCurlClient::ftpURLForListDirectory(const std::string& basePath) const {
    if (basePath.empty())
        return baseURL_ + "/";
    std::string joinedPath;
    for (const auto& component : nonEmptyComponents(basePath))
        joinedPath += (joinedPath.empty() ? "" : "/") + ftps::urlEncodePath(component);
    return baseURL_ + "/" + joinedPath + "/";
}

// A folder the server does not show completely (refused, or lines nothing reads) is named in the
// listing, so that nothing below it is taken as deleted; what it did show is still listed.
std::vector<FTPSViaCurlClient::Subdirectory>
FTPSViaCurlClient::finishFolder(const Subdirectory& folder,
                                const std::optional<ftps::ListingReading>& reading,
                                RemoteListing& listing) const {
    if (!reading) {
        FPLog::write("FTPS listing: folder path=\"" + escapedForLog(folder.basePath) +
                     "\" could not be read; nothing below it is deleted");
        listing.unreadableDirectories.push_back(folder.prefix + "/");
        return {};
    }
    if (!reading->complete()) {
        FPLog::write("FTPS listing: folder path=\"" + escapedForLog(folder.basePath) + "\" has " +
                     std::to_string(reading->unreadableLines) +
                     " listing lines that name nothing exactly; nothing below it is deleted");
        listing.unreadableDirectories.push_back(folder.prefix + "/");
        for (const auto& name : reading->namesWithLineBreaks)
            listing.unsyncableNames.push_back(
                {folder.prefix.empty() ? name : folder.prefix + "/" + name,
                 "The name holds a line break, which FTPS cannot carry; the file stays on the server and is "
                 "not synchronised."});
    }
    auto subdirectories = appendEntries(reading->entries, folder, listing);
    publishListingProgress(listing.entries);
    FPLog::write("FTPS listing parsed path=\"" + escapedForLog(folder.basePath) +
                 "\" entries=" + std::to_string(reading->entries.size()) +
                 " subdirs=" + std::to_string(subdirectories.size()));
    const auto count = std::to_string(subdirectories.size());
    for (std::size_t index = 0; index < subdirectories.size(); ++index)
        FPLog::write("FTPS LIST subdir " + std::to_string(index + 1) + "/" + count + ": " +
                     escapedForLog(subdirectories[index].prefix));
    return subdirectories;
}

// A server that stops answering (after USER, or in the middle of an answer) ends the run within the
// connect time-out or the low-rate window, well before the overall limit. One CWD per folder: curl
// otherwise walks down from the top, one CWD per level, for every folder of a level. Brackets in a
// folder's name are no URL pattern.
std::vector<std::string> FTPSViaCurlClient::listingArgs(std::vector<std::string> extra) const {
    auto arguments = curlBaseArgs();
    const auto connectSeconds = std::chrono::duration<double>(limits().connectTimeout).count();
    for (const std::string& argument :
         {std::string("-s"), std::string("--max-time"), std::string("60"), std::string("--connect-timeout"),
          std::to_string(connectSeconds), std::string("--speed-limit"), std::string("1"),
          std::string("--speed-time"), lowRateSeconds(), std::string("--ftp-method"),
          std::string("singlecwd"), std::string("--globoff"), std::string("-K"), std::string("-")})
        arguments.push_back(argument);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

ftps::ListingBounds FTPSViaCurlClient::listingBounds(ftps::ListingAnswerReader::Style style) const {
    return {style, static_cast<std::uint64_t>(limits().maxListingAnswerBytes),
            static_cast<std::size_t>(limits().maxEntriesPerFolder)};
}

std::vector<ftps::FolderAnswer> FTPSViaCurlClient::listFolders(const std::vector<Subdirectory>& folders,
                                                               const std::vector<std::size_t>& which,
                                                               std::vector<std::string> command,
                                                               ftps::ListingAnswerReader::Style style) const {
    std::vector<std::string> urls;
    for (const auto index : which)
        urls.push_back(ftpURLForListDirectory(folders[index].basePath));
    return ftps::runListingBatches(runner_, curlRun(listingArgs(std::move(command))), urls,
                                   listingBounds(style));
}

// An answer past its bounds: the top folder fails the listing, any other is unknown.
bool FTPSViaCurlClient::refuseTooLarge(const Subdirectory& folder, const ftps::FolderAnswer& answer,
                                       ftps::ListingAnswerReader::Style style) const {
    if (!answer.tooLarge)
        return false;
    const auto what = tooLargeText(folder.basePath, answer, listingBounds(style));
    if (folder.prefix.empty())
        throw listingTooLarge(what);
    FPLog::write("FTPS listing: the answer " + what + "; the folder is left unread");
    return true;
}

// Each folder ends as a reading, as refused (none, only below the top) or fails the whole listing.
std::vector<std::optional<ftps::ListingReading>>
FTPSViaCurlClient::fetchLevel(const std::vector<Subdirectory>& folders) {
    std::vector<std::optional<ftps::ListingReading>> readings(folders.size());
    std::vector<std::size_t> pending(folders.size());
    for (std::size_t index = 0; index < folders.size(); ++index)
        pending[index] = index;
    if (*listStrategy_ == FTPSListStrategy::unknown || *listStrategy_ == FTPSListStrategy::mlsd)
        pending = tryMLSD(folders, pending, readings);
    if (!pending.empty())
        runLIST(folders, pending, readings);
    return readings;
}

// curl lists with MLSD when it replaces LIST (-X); a quoted MLSD (-Q) would open no data connection.
// MLSD names are exact, so its answer is taken whenever MLSD readers understand all of it; an empty
// answer is an empty folder. Returns the folders left for LIST.
std::vector<std::size_t>
FTPSViaCurlClient::tryMLSD(const std::vector<Subdirectory>& folders, const std::vector<std::size_t>& which,
                           std::vector<std::optional<ftps::ListingReading>>& readings) {
    constexpr auto style = ftps::ListingAnswerReader::Style::mlsd;
    const auto answers = listFolders(folders, which, {"-X", "MLSD"}, style);
    std::vector<std::size_t> leftForLIST;
    bool anyParsed = false;
    bool anyUnavailable = false;
    for (std::size_t at = 0; at < which.size(); ++at) {
        const auto index = which[at];
        const auto& folder = folders[index];
        const auto& answer = answers[at];
        // A server that stopped answering would not answer LIST either: that fails the listing now.
        if (isStallOrLostConnection(answer.exitStatus) || answer.exitStatus == kCurlLoginDenied)
            throw listFailure(folder.basePath, answer.exitStatus, answer.seconds);
        if (refuseTooLarge(folder, answer, style)) {
            anyParsed = true;
            continue;
        }
        if (answer.exitStatus == 0 && (answer.reading.readLines > 0 || answer.blank)) {
            FPLog::write("FTPS: MLSD parsed path=\"" + escapedForLog(folder.basePath) +
                         "\" entries=" + std::to_string(answer.reading.entries.size()));
            readings[index] = answer.reading;
            anyParsed = true;
            continue;
        }
        // A sub-folder the server would not enter: no other command will list it either.
        if (answer.exitStatus == kCurlRemoteAccessDenied && !folder.prefix.empty())
            continue;
        anyUnavailable = anyUnavailable || answer.exitStatus != kCurlRemoteAccessDenied;
        leftForLIST.push_back(index);
    }
    if (anyParsed) {
        listStrategy_ = FTPSListStrategy::mlsd;
    } else if (anyUnavailable) {
        FPLog::write("FTPS: MLSD unavailable; listing with LIST for the rest of this session");
        listStrategy_ = FTPSListStrategy::list;
    }
    return leftForLIST;
}

// "LIST -a": many servers (vsftpd among them) leave dot-names out of a plain LIST, and the secure
// folder's server directory is one. A server that refuses the option gets a plain LIST instead, and
// so does one that answers it with nothing at all (some take "-a" for a file name).
void FTPSViaCurlClient::runLIST(const std::vector<Subdirectory>& folders,
                                const std::vector<std::size_t>& which,
                                std::vector<std::optional<ftps::ListingReading>>& readings) {
    constexpr auto style = ftps::ListingAnswerReader::Style::list;
    const auto answers = listFolders(folders, which, {"-X", "LIST -a"}, style);
    std::vector<std::size_t> plain;
    std::vector<ftps::FolderAnswer> results(folders.size());
    for (std::size_t at = 0; at < which.size(); ++at) {
        const auto& answer = answers[at];
        if (isStallOrLostConnection(answer.exitStatus) || answer.exitStatus == kCurlLoginDenied)
            throw listFailure(folders[which[at]].basePath, answer.exitStatus, answer.seconds);
        if (answer.exitStatus == 0 && answer.blank && !answer.tooLarge)
            FPLog::write("FTPS: LIST -a answered nothing; confirming with a plain LIST");
        if (!answer.tooLarge && (answer.exitStatus != 0 || answer.blank))
            plain.push_back(which[at]);
        else
            results[which[at]] = answer;
    }
    if (!plain.empty()) {
        const auto plainAnswers = listFolders(folders, plain, {}, style);
        for (std::size_t at = 0; at < plain.size(); ++at)
            results[plain[at]] = plainAnswers[at];
    }
    for (const auto index : which) {
        const auto& result = results[index];
        const auto& folder = folders[index];
        const bool isTop = folder.prefix.empty();
        if (refuseTooLarge(folder, result, style))
            continue;
        if (result.exitStatus != 0) {
            if (!result.output.empty())
                FPLog::write("FTPS list stderr: " + escapedForLog(result.output));
            // A sub-folder the server will not enter (CWD refused) is unknown, not a failed run.
            if (result.exitStatus == kCurlRemoteAccessDenied && !isTop)
                continue;
            throw listFailure(folder.basePath, result.exitStatus, result.seconds);
        }
        if (isTop)
            FPLog::write("FTPS LIST raw output (first 2000 chars): " + escapedForLog(result.head));
        readings[index] = result.reading;
    }
}

std::vector<FTPSViaCurlClient::Subdirectory>
FTPSViaCurlClient::appendEntries(const std::vector<ftps::ListEntry>& parsed, const Subdirectory& folder,
                                 RemoteListing& listing) const {
    std::vector<Subdirectory> subdirectories;
    for (const auto& entry : parsed) {
        if (entry.name == "." || entry.name == "..")
            continue;
        if (isHiddenRemoteName(entry.name)) {
            if (!entry.isDirectory && uploadTemporaryStamp(entry.name))
                listing.uploadLeftovers.push_back(
                    {folder.prefix.empty() ? entry.name : folder.prefix + "/" + entry.name,
                     entry.size,
                     false,
                     entry.mtime,
                     entry.sizeKnown,
                     {},
                     entry.timePrecisionSeconds});
            continue;
        }
        if (isUnsafeName(entry.name)) {
            FPLog::write("FTPS listing entry skipped: unsafe name in path=\"" +
                         escapedForLog(folder.basePath) + "\"");
            continue;
        }
        const std::string relative = folder.prefix.empty() ? entry.name : folder.prefix + "/" + entry.name;
        if (!entry.isDirectory) {
            listing.entries.push_back(
                {relative, entry.size, false, entry.mtime, entry.sizeKnown, {}, entry.timePrecisionSeconds});
            continue;
        }
        listing.entries.push_back({relative + "/", 0, true, std::nullopt});
        if (holdsControlBytes(entry.name)) {
            FPLog::write("FTPS listing: folder with control characters in its name not read path=\"" +
                         escapedForLog(relative) + "\"");
            listing.unreadableDirectories.push_back(relative + "/");
            continue;
        }
        // A server whose every folder holds another would keep the walk going for ever.
        if (folder.depth + 1 > limits().maxListingDepth) {
            FPLog::write("FTPS listing: folder deeper than " + std::to_string(limits().maxListingDepth) +
                         " levels not read path=\"" + escapedForLog(relative) + "\"");
            listing.unreadableDirectories.push_back(relative + "/");
            continue;
        }
        subdirectories.push_back({folder.basePath.empty() ? entry.name : folder.basePath + "/" + entry.name,
                                  relative, folder.depth + 1});
    }
    return subdirectories;
}

void FTPSViaCurlClient::publishListingProgress(const std::vector<RemoteListingEntry>& entries) const {
    std::int64_t files = 0;
    for (const auto& entry : entries)
        files += entry.isDirectory ? 0 : 1;
    reportListingProgress(files);
}

} // namespace tarnwick
