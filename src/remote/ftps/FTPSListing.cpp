// The listing walk of FTPSViaCurlClient: one directory per curl run, depth first, with the listing
// command chosen by the account's saved strategy and falling back MLSD -> NLST -> LIST.
#include "config/FPLog.h"
#include "remote/RemoteErrors.h"
#include "remote/ftps/CurlText.h"
#include "remote/ftps/FTPSViaCurlClient.h"

namespace tarnwick {
namespace {

// curl's exit status when the server refuses to change into the URL's folder.
constexpr int kCurlRemoteAccessDenied = 9;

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
    if (status == 67)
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

} // namespace

RemoteListing FTPSViaCurlClient::listRecursive(const std::string& root) {
    requireConnected();
    const std::string base = listingBase(root);
    RemoteListing listing;
    listDirectory(base, "", listing);
    return listing;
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
void FTPSViaCurlClient::listDirectory(const std::string& basePath, const std::string& prefix,
                                      RemoteListing& listing) {
    const auto reading = fetchDirectory(basePath, prefix.empty());
    if (!reading) {
        FPLog::write("FTPS listing: folder path=\"" + basePath + "\" refused; nothing below it is deleted");
        listing.unreadableDirectories.push_back(prefix + "/");
        return;
    }
    if (!reading->complete()) {
        FPLog::write("FTPS listing: folder path=\"" + basePath + "\" has " +
                     std::to_string(reading->unreadableLines) +
                     " listing lines that name nothing exactly; nothing below it is deleted");
        listing.unreadableDirectories.push_back(prefix + "/");
    }
    const auto subdirectories = appendEntries(reading->entries, basePath, prefix, listing.entries);
    publishListingProgress(listing.entries);
    FPLog::write("FTPS listing parsed path=\"" + basePath +
                 "\" entries=" + std::to_string(reading->entries.size()) +
                 " subdirs=" + std::to_string(subdirectories.size()));
    const auto count = std::to_string(subdirectories.size());
    for (std::size_t index = 0; index < subdirectories.size(); ++index) {
        const auto& subdirectory = subdirectories[index];
        FPLog::write("FTPS LIST subdir " + std::to_string(index + 1) + "/" + count + ": " +
                     subdirectory.prefix);
        listDirectory(subdirectory.basePath, subdirectory.prefix, listing);
    }
}

std::vector<std::string> FTPSViaCurlClient::listingArgs(std::vector<std::string> extra,
                                                        const std::string& url) const {
    auto arguments = curlBaseArgs();
    for (const char* argument : {"-s", "--max-time", "60", "-K", "-"})
        arguments.push_back(argument);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url);
    return arguments;
}

std::optional<ftps::ListingReading> FTPSViaCurlClient::fetchDirectory(const std::string& basePath,
                                                                      bool isTop) {
    const std::string url = ftpURLForListDirectory(basePath);
    switch (capabilities_.ftpsListStrategy) {
    case FTPSListStrategy::unknown:
    case FTPSListStrategy::mlsd:
        if (auto attempt = tryMLSD(basePath, url); attempt.reading || (attempt.refused && !isTop))
            return attempt.reading;
        [[fallthrough]];
    case FTPSListStrategy::nlst:
        tryNLST(url);
        [[fallthrough]];
    case FTPSListStrategy::list:
        break;
    }
    return runLIST(url, isTop);
}

// curl lists with MLSD when it replaces LIST (-X); a quoted MLSD (-Q) would open no data connection.
// MLSD names are exact, so its answer is taken whenever it holds a line MLSD readers understand (an
// empty folder still answers its own "cdir" line).
FTPSViaCurlClient::MLSDAttempt FTPSViaCurlClient::tryMLSD(const std::string& basePath,
                                                          const std::string& url) {
    const auto result = runner_.runText(curlRun(listingArgs({"-X", "MLSD"}, url)));
    if (result.exitStatus == 0) {
        auto reading = ftps::readMLSDOutput(result.output);
        if (reading.readLines > 0) {
            FPLog::write("FTPS: MLSD parsed path=\"" + basePath +
                         "\" entries=" + std::to_string(reading.entries.size()));
            return {std::move(reading), false};
        }
    }
    FPLog::write("FTPS: MLSD unavailable or empty; trying NLST then LIST");
    return {std::nullopt, result.exitStatus == kCurlRemoteAccessDenied};
}

// NLST names carry no type, so they only tell that the server answers; LIST decides.
void FTPSViaCurlClient::tryNLST(const std::string& url) {
    const auto result = runner_.runText(curlRun(listingArgs({"--list-only"}, url)));
    if (result.exitStatus == 0 && !ftps::trimmed(result.output).empty())
        FPLog::write("FTPS: NLST returned names; using LIST for file types and directories");
}

// "LIST -a": many servers (vsftpd among them) leave dot-names out of a plain LIST, and the secure
// folder's server directory is one. A server that refuses the option gets a plain LIST instead, and
// so does one that answers it with nothing at all (some take "-a" for a file name).
std::optional<ftps::ListingReading> FTPSViaCurlClient::runLIST(const std::string& url, bool isTop) {
    auto result = runner_.runText(curlRun(listingArgs({"-X", "LIST -a"}, url)));
    if (result.exitStatus != 0 && result.exitStatus != 67)
        result = runner_.runText(curlRun(listingArgs({}, url)));
    else if (result.exitStatus == 0 && ftps::trimmed(result.output).empty()) {
        FPLog::write("FTPS: LIST -a answered nothing; confirming with a plain LIST");
        result = runner_.runText(curlRun(listingArgs({}, url)));
    }
    if (result.exitStatus != 0) {
        if (!result.output.empty())
            FPLog::write("FTPS list stderr: " + result.output);
        // A sub-folder the server will not enter (CWD refused) is unknown, not a failed run.
        if (result.exitStatus == kCurlRemoteAccessDenied && !isTop)
            return std::nullopt;
        throw listFailure(result.exitStatus);
    }
    if (isTop)
        FPLog::write("FTPS LIST raw output (first 2000 chars): " + ftps::prefixOf(result.output, 2000));
    return ftps::readLISTOutput(result.output);
}

std::vector<FTPSViaCurlClient::Subdirectory>
FTPSViaCurlClient::appendEntries(const std::vector<ftps::ListEntry>& parsed, const std::string& basePath,
                                 const std::string& prefix, std::vector<RemoteListingEntry>& entries) const {
    std::vector<Subdirectory> subdirectories;
    for (const auto& entry : parsed) {
        if (isHiddenRemoteName(entry.name) || entry.name == "." || entry.name == "..")
            continue;
        if (isUnsafeName(entry.name)) {
            FPLog::write("FTPS listing entry skipped: unsafe name in path=\"" + basePath + "\"");
            continue;
        }
        const std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        if (entry.isDirectory) {
            entries.push_back({relative + "/", 0, true, std::nullopt});
            subdirectories.push_back({basePath.empty() ? entry.name : basePath + "/" + entry.name, relative});
        } else {
            entries.push_back({relative, entry.size, false, entry.mtime});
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
