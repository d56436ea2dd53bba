// The listing walk of FTPSViaCurlClient: breadth first, every folder of one tree level listed by one
// curl run (one login, one control connection for all of them), with the listing command chosen by the
// account's saved strategy, MLSD falling back to LIST, and the strategy that worked kept for the rest
// of the client's life.
#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/TextTrim.h"
#include "remote/RemoteErrors.h"
#include "remote/ftps/CurlText.h"
#include "remote/ftps/FTPSListingBatch.h"
#include "remote/ftps/FTPSViaCurlClient.h"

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

Error listFailure(int status) {
    std::string message = "curl list failed (" + std::to_string(status) + ")";
    if (status == kCurlLoginDenied)
        message += " — exit 67: server often rejects extra simultaneous FTP logins; Tarnwick now lists "
                   "subfolders one-by-one. If this persists, narrow Root path or ask the host to raise "
                   "connection limits.";
    return remote_errors::ftpsCurlFailed(message);
}

// A name is one path component: one holding "/" or NUL (a hostile or broken server) could reach
// outside the drive, so it is left out.
bool isUnsafeName(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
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
    std::vector<Subdirectory> level{{base, ""}};
    while (!level.empty()) {
        const auto readings = fetchLevel(level);
        std::vector<Subdirectory> nextLevel;
        for (std::size_t index = 0; index < level.size(); ++index) {
            auto subdirectories = finishFolder(level[index], readings[index], listing);
            nextLevel.insert(nextLevel.end(), std::make_move_iterator(subdirectories.begin()),
                             std::make_move_iterator(subdirectories.end()));
        }
        level = std::move(nextLevel);
    }
    addSecureFileTimes(base, listing);
    knownDirectories_.clear();
    knownDirectories_.insert(base);
    for (const auto& entry : listing.entries)
        if (entry.isDirectory)
            knownDirectories_.insert((base.empty() ? "" : base + "/") +
                                     entry.path.substr(0, entry.path.size() - 1));
    return listing;
}

// The secure folder's files compare by time alone (their sizes are those of the sealed form), and no
// listing command gives times to the second, so they get the MDTM answer an upload also records.
// Commands sent before the transfer name paths from the login directory; one run asks for them all.
void FTPSViaCurlClient::addSecureFileTimes(const std::string& base, RemoteListing& listing) const {
    const std::string securePrefix = std::string(kSecureFolderServerName) + "/";
    std::vector<RemoteListingEntry*> secureFiles;
    for (auto& entry : listing.entries) {
        const auto path = base.empty() ? entry.path : base + "/" + entry.path;
        if (!entry.isDirectory && !entry.mtime && entry.path.starts_with(securePrefix) &&
            ftps::isCommandSafe(path))
            secureFiles.push_back(&entry);
    }
    for (std::size_t first = 0; first < secureFiles.size(); first += ftps::kURLsPerCurlRun) {
        const auto last = std::min(secureFiles.size(), first + ftps::kURLsPerCurlRun);
        auto arguments = curlBaseArgs();
        for (const char* argument : {"-s", "-v", "-I", "--max-time", "60", "-K", "-"})
            arguments.push_back(argument);
        for (auto index = first; index < last; ++index) {
            const auto& path = secureFiles[index]->path;
            arguments.insert(arguments.end(), {"-Q", "*MDTM " + (base.empty() ? path : base + "/" + path)});
        }
        arguments.push_back(ftpURLForListDirectory(""));
        const auto replies = ftps::mdtmReplies(runner_.runText(curlRun(arguments)).output);
        for (auto index = first; index < last; ++index) {
            const auto& path = secureFiles[index]->path;
            if (const auto reply = replies.find(base.empty() ? path : base + "/" + path);
                reply != replies.end())
                secureFiles[index]->mtime = ftps::secondsFromMdtmReply(reply->second);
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
                     "\" refused; nothing below it is deleted");
        listing.unreadableDirectories.push_back(folder.prefix + "/");
        return {};
    }
    if (!reading->complete()) {
        FPLog::write("FTPS listing: folder path=\"" + escapedForLog(folder.basePath) + "\" has " +
                     std::to_string(reading->unreadableLines) +
                     " listing lines that name nothing exactly; nothing below it is deleted");
        listing.unreadableDirectories.push_back(folder.prefix + "/");
    }
    auto subdirectories = appendEntries(reading->entries, folder.basePath, folder.prefix, listing.entries);
    publishListingProgress(listing.entries);
    FPLog::write("FTPS listing parsed path=\"" + escapedForLog(folder.basePath) +
                 "\" entries=" + std::to_string(reading->entries.size()) +
                 " subdirs=" + std::to_string(subdirectories.size()));
    const auto count = std::to_string(subdirectories.size());
    for (std::size_t index = 0; index < subdirectories.size(); ++index)
        FPLog::write("FTPS LIST subdir " + std::to_string(index + 1) + "/" + count + ": " +
                     subdirectories[index].prefix);
    return subdirectories;
}

std::vector<std::string> FTPSViaCurlClient::listingArgs(std::vector<std::string> extra) const {
    auto arguments = curlBaseArgs();
    for (const char* argument : {"-s", "--max-time", "60", "-K", "-"})
        arguments.push_back(argument);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

std::vector<ftps::FolderAnswer> FTPSViaCurlClient::listFolders(const std::vector<Subdirectory>& folders,
                                                               const std::vector<std::size_t>& which,
                                                               std::vector<std::string> command) const {
    std::vector<std::string> urls;
    for (const auto index : which)
        urls.push_back(ftpURLForListDirectory(folders[index].basePath));
    return ftps::runListingBatches(runner_, curlRun(listingArgs(std::move(command))), urls);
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
    const auto answers = listFolders(folders, which, {"-X", "MLSD"});
    std::vector<std::size_t> leftForLIST;
    bool anyParsed = false;
    bool anyUnavailable = false;
    for (std::size_t at = 0; at < which.size(); ++at) {
        const auto index = which[at];
        const auto& folder = folders[index];
        const auto& answer = answers[at];
        if (answer.exitStatus == 0) {
            auto reading = ftps::readMLSDOutput(answer.output);
            if (reading.readLines > 0 || trimmed(answer.output).empty()) {
                FPLog::write("FTPS: MLSD parsed path=\"" + escapedForLog(folder.basePath) +
                             "\" entries=" + std::to_string(reading.entries.size()));
                readings[index] = std::move(reading);
                anyParsed = true;
                continue;
            }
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
    const auto answers = listFolders(folders, which, {"-X", "LIST -a"});
    std::vector<std::size_t> plain;
    std::vector<ftps::FolderAnswer> results(folders.size());
    for (std::size_t at = 0; at < which.size(); ++at) {
        const auto& answer = answers[at];
        if (answer.exitStatus == kCurlLoginDenied)
            throw listFailure(answer.exitStatus);
        if (answer.exitStatus == 0 && trimmed(answer.output).empty())
            FPLog::write("FTPS: LIST -a answered nothing; confirming with a plain LIST");
        if (answer.exitStatus != 0 || trimmed(answer.output).empty())
            plain.push_back(which[at]);
        else
            results[which[at]] = answer;
    }
    if (!plain.empty()) {
        const auto plainAnswers = listFolders(folders, plain, {});
        for (std::size_t at = 0; at < plain.size(); ++at)
            results[plain[at]] = plainAnswers[at];
    }
    for (const auto index : which) {
        const auto& result = results[index];
        const bool isTop = folders[index].prefix.empty();
        if (result.exitStatus != 0) {
            if (!result.output.empty())
                FPLog::write("FTPS list stderr: " + result.output);
            // A sub-folder the server will not enter (CWD refused) is unknown, not a failed run.
            if (result.exitStatus == kCurlRemoteAccessDenied && !isTop)
                continue;
            throw listFailure(result.exitStatus);
        }
        if (isTop)
            FPLog::write("FTPS LIST raw output (first 2000 chars): " + ftps::prefixOf(result.output, 2000));
        readings[index] = ftps::readLISTOutput(result.output);
    }
}

std::vector<FTPSViaCurlClient::Subdirectory>
FTPSViaCurlClient::appendEntries(const std::vector<ftps::ListEntry>& parsed, const std::string& basePath,
                                 const std::string& prefix, std::vector<RemoteListingEntry>& entries) const {
    std::vector<Subdirectory> subdirectories;
    for (const auto& entry : parsed) {
        if (isHiddenRemoteName(entry.name) || entry.name == "." || entry.name == "..")
            continue;
        if (isUnsafeName(entry.name)) {
            FPLog::write("FTPS listing entry skipped: unsafe name in path=\"" + escapedForLog(basePath) +
                         "\"");
            continue;
        }
        const std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        if (entry.isDirectory) {
            entries.push_back({relative + "/", 0, true, std::nullopt});
            subdirectories.push_back({basePath.empty() ? entry.name : basePath + "/" + entry.name, relative});
        } else {
            entries.push_back({relative, entry.size, false, entry.mtime, entry.sizeKnown});
        }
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
