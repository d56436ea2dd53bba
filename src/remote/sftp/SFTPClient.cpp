#include "remote/sftp/SFTPClient.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "platform/TextTrim.h"
#include "remote/RemoteErrors.h"
#include "remote/SentFileState.h"
#include "remote/UploadTemporaryNames.h"
#include "remote/sftp/DiskFreeParser.h"
#include "remote/sftp/HostKeyTrust.h"
#include "remote/sftp/SftpDownloadBatch.h"
#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SftpPaths.h"
#include "remote/sftp/SftpPosixRename.h"
#include "remote/sftp/SftpRawChannel.h"
#include "remote/sftp/SftpTreeListing.h"
#include "remote/sftp/ShellQuoting.h"
#include "remote/sftp/SshRoute.h"
#include "remote/sftp/SshSession.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <set>

namespace tarnwick {
namespace {

constexpr long kFileMode = 0644;
constexpr long kDirectoryMode = 0755;
// An upload's temporary file is the account's alone until it takes the target's place.
constexpr long kTemporaryFileMode = 0600;
// Sessions opened besides the client's own to read the folders of a listing concurrently.
constexpr std::size_t kExtraListingSessions = 3;

std::string quoted(const std::string& path) {
    return "\"" + escapedForLog(path) + "\"";
}

// The login folder, "/" or nothing: folders that always exist.
bool isTopFolder(const std::string& path) noexcept {
    return path.empty() || path == "/" || path == ".";
}

std::string octal(unsigned long mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04lo", mode & 07777);
    return text;
}

// A file's attributes as a directory listing reports them.
RemoteListingEntry listingEntryOf(const std::string& remotePath, const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
    RemoteListingEntry entry{remotePath, 0, false, mtimeFromFileAttributes(attributes)};
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 &&
        attributes.filesize <= static_cast<std::uint64_t>(INT64_MAX))
        entry.size = static_cast<std::int64_t>(attributes.filesize);
    return entry;
}

} // namespace

SFTPClient::SFTPClient(RemoteCapabilities capabilities, std::optional<std::filesystem::path> knownHostsFile)
    : capabilities_(std::move(capabilities)), knownHostsFile_(std::move(knownHostsFile)) {}

SFTPClient::SFTPClient(const AppGroupConfig& account, std::optional<std::filesystem::path> knownHostsFile)
    : capabilities_(account.remoteCapabilities), knownHostsFile_(std::move(knownHostsFile)),
      account_(account) {}

SFTPClient::~SFTPClient() = default;

// --- Session and commands ---------------------------------------------------------------------

void SFTPClient::connect(const std::string& host, std::int64_t port, const std::string& username,
                         const std::string& password) {
    const auto where = host + ":" + std::to_string(port);
    FPLog::write("SFTP connect start host=" + host + " port=" + std::to_string(port));
    FPLog::write("SFTP connect (queue): TCP + auth to " + where + " ...");
    try {
        rawChannel_.reset(); // closed before the session it runs on
        rawChannelProbed_ = false;
        session_.reset();
        host_ = host;
        port_ = port;
        username_ = username;
        password_ = password;
        commandsRefused_ = false;
        nonAsciiDetour_ = false;
        session_ = openSession();
    } catch (const Error& error) {
        FPLog::write("SFTP connect failed: " + error.message());
        throw;
    }
    FPLog::write("SFTP connected to " + where + " (libssh2 session and SFTP subsystem open)");
}

std::unique_ptr<SshSession> SFTPClient::openSession() const {
    auto account = account_;
    account.host = host_;
    account.port = port_;
    account.username = username_;
    account.password = password_;
    SshSessionOptions options;
    options.hostKeys = {knownHostsFile_ ? *knownHostsFile_ : defaultKnownHostsFile(), userKnownHostsFile()};
    options.limits = limits();
    return std::make_unique<SshSession>(sshRouteFor(account), options);
}

SshSession& SFTPClient::session() const {
    if (!session_)
        throw remote_errors::notConnected("SFTP");
    // A session whose server stopped answering is not asked again: each request would wait out the
    // whole time-out once more.
    if (session_->failure())
        throw *session_->failure();
    return *session_;
}

bool SFTPClient::commandsAllowed() const noexcept {
    return capabilities_.sftpSSHExecSupported != false && !commandsRefused_;
}

// Runs the command when the server takes commands and returns true; returns false when it does not
// (saved capability, or a refused channel now), so the caller takes its SFTP way. A command that
// runs and fails throws.
bool SFTPClient::runCommandIfAllowed(const std::string& command) {
    if (!commandsAllowed())
        return false;
    try {
        sshRun(command);
        return true;
    } catch (const Error& error) {
        if (!sftp_errors::isSSHExecDenied(error))
            throw;
        FPLog::write("SFTP: SSH exec denied (SFTP-only host?); using SFTP for this session: " +
                     error.message());
        commandsRefused_ = true;
        return false;
    }
}

void SFTPClient::sshRun(const std::string& command) {
    const auto result = session().runCommand(command);
    if (result.exitStatus == 0)
        return;
    const auto output = trimmed(result.output);
    FPLog::write("SFTP sshRun failed status=" + std::to_string(result.exitStatus) +
                 " cmd=" + quoted(command) + " output=" + quoted(output));
    throw remote_errors::sshCommandFailed(result.exitStatus, output);
}

std::string SFTPClient::sshCapture(const std::string& command) {
    auto result = session().runCommand(command);
    if (result.exitStatus != 0)
        throw remote_errors::sshCommandOutputFailed(result.exitStatus);
    return std::move(result.output);
}

// --- Listing ----------------------------------------------------------------------------------

RemoteListing SFTPClient::listRecursive(const std::string& root) {
    session().keepAlive();
    std::string base = root == "/" ? "" : root;
    if (base.size() >= 2 && base.back() == '/')
        base.pop_back();
    filesListed_ = 0;
    RemoteListing listing;
    if (auto whole = listWithOneCommand(base))
        listing = std::move(*whole);
    else
        walk(base, listing);
    rememberListedFolders(base, listing);
    return listing;
}

// The whole tree from one "find" run, where the connection test found that the server runs commands
// as they are quoted. None when the command fails or prints anything but the expected records: the
// folders are then read one by one.
std::optional<RemoteListing> SFTPClient::listWithOneCommand(const std::string& base) {
    if (capabilities_.sftpSSHExecSupported != true || commandsRefused_)
        return std::nullopt;
    FPLog::write("SFTP listing the whole tree with one command dir=" + quoted(base.empty() ? "." : base));
    const auto maxDepth = limits().maxListingDepth;
    std::string problem;
    try {
        const auto result = session().runCommand(sftp_tree::findCommand(base, maxDepth),
                                                 static_cast<std::size_t>(limits().maxNameBytesPerFolder));
        if (result.exitStatus != 0)
            problem = "the command ended with status " + std::to_string(result.exitStatus);
        else if (auto listing = sftp_tree::parseFindOutput(result.output, maxDepth, problem)) {
            filesListed_ = std::count_if(listing->entries.begin(), listing->entries.end(),
                                         [](const auto& entry) { return !entry.isDirectory; });
            reportListingProgress(filesListed_);
            return listing;
        }
    } catch (const Error& error) {
        if (session_->failure() || CancellationToken::isCancellation(error))
            throw;
        if (sftp_errors::isSSHExecDenied(error))
            commandsRefused_ = true;
        problem = error.message();
    }
    FPLog::write("SFTP listing: the tree command gave no usable listing (" + escapedForLog(problem) +
                 "); reading folder by folder");
    return std::nullopt;
}

// Uploads later in the run create no folder the listing showed, and look before replacing a file it
// showed.
void SFTPClient::rememberListedFolders(const std::string& base, const RemoteListing& listing) {
    if (!isTopFolder(base))
        knownFolders().add(base);
    for (const auto& entry : listing.entries)
        if (entry.isDirectory)
            knownFolders().add(
                sftp_paths::child(base, std::string_view(entry.path).substr(0, entry.path.size() - 1)));
        else
            knownFolders().addFile(sftp_paths::child(base, entry.path));
}

// One folder being walked: its entries (sorted) and how far the walk has got through them.
struct SFTPClient::ListedFolder {
    std::string path;
    std::string prefix;
    int depth = 0;
    std::vector<SftpDirectoryEntry> entries;
    std::size_t next = 0;
};

// Depth first, in name order, with an explicit stack: a server that nests folders without end (or
// lists a folder inside itself) meets the depth cap instead of exhausting the stack. Each folder is
// read once, by its full path.
void SFTPClient::walk(const std::string& base, RemoteListing& listing) {
    auto prefetched = prefetchFolders(base);
    std::vector<ListedFolder> stack;
    std::set<std::string> visited;
    const auto enter = [&](const std::string& path, const std::string& prefix, int depth) {
        if (!visited.insert(path).second) {
            FPLog::write("SFTP listing: folder listed twice, not read again dir=" + quoted(path));
            return;
        }
        FPLog::write("SFTP listing dir=" + quoted(path) + " prefix=" + quoted(prefix));
        auto entries = readListedDirectory(path, prefix, listing, prefetched);
        if (!entries)
            return;
        // Every folder is bounded; so is the whole tree, which the run holds in memory.
        if (static_cast<std::int64_t>(listing.entries.size() + entries->size()) >
            limits().maxEntriesPerListing)
            throw remote_errors::listingHasTooManyEntries(limits().maxEntriesPerListing);
        std::sort(entries->begin(), entries->end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        stack.push_back({path, prefix, depth, std::move(*entries), 0});
    };
    enter(base, "", 0);
    while (!stack.empty()) {
        auto& folder = stack.back();
        if (folder.next == folder.entries.size()) {
            stack.pop_back();
            reportListingProgress(filesListed_);
            continue;
        }
        const auto entry = std::move(folder.entries[folder.next++]);
        const auto path = folder.path;
        const auto prefix = folder.prefix;
        const int depth = folder.depth + 1;
        const auto child = addListingEntry(entry, path, prefix, listing);
        if (!child)
            continue;
        if (depth > limits().maxListingDepth) {
            FPLog::write("SFTP listing: folder deeper than " + std::to_string(limits().maxListingDepth) +
                         " levels not read dir=" + quoted(*child));
            listing.unreadableDirectories.push_back(listing.entries.back().path);
            continue;
        }
        enter(sftp_paths::child(path, entry.name), *child, depth);
    }
}

// Where commands do not run, the folders are read over several sessions at once before the walk
// takes them in order; elsewhere the walk reads each folder itself.
SFTPClient::PrefetchedFolders SFTPClient::prefetchFolders(const std::string& base) {
    if (capabilities_.sftpSSHExecSupported != false)
        return {};
    const auto maxDepth = limits().maxListingDepth;
    SftpFolderPrefetch prefetch(
        session(), [this] { return openSession(); }, kExtraListingSessions, limits(),
        [maxDepth](const SftpDirectoryEntry& entry, int depth) {
            return depth <= maxDepth && entry.name != "." && entry.name != ".." &&
                   !isHiddenRemoteName(entry.name) && sftp_paths::isUsableEntryName(entry.name) &&
                   fileType(entry.attributes) == SftpFileType::directory;
        });
    return prefetch.read(base);
}

// The directory's entries; none when a folder below the root cannot be read (denied, a read that
// ended abnormally, a listing too large or with an unusable entry), which is recorded so that nothing
// below it is taken as deleted. The root's failures, and a connection that broke, fail the listing.
std::optional<std::vector<SftpDirectoryEntry>>
SFTPClient::readListedDirectory(const std::string& path, const std::string& prefix, RemoteListing& listing,
                                PrefetchedFolders& prefetched) {
    const auto directory = path.empty() ? std::string(".") : path;
    try {
        if (const auto found = prefetched.find(path); found != prefetched.end()) {
            auto folder = std::move(found->second);
            prefetched.erase(found);
            if (folder.failure)
                std::rethrow_exception(folder.failure);
            return std::move(folder.entries);
        }
        return sftp::readDirectory(session(), directory, limits());
    } catch (const Error& error) {
        FPLog::write("SFTP listFiles failed path=" + quoted(directory) + ": " +
                     escapedForLog(error.message()));
        if (prefix.empty() || session().failure())
            throw;
        listing.unreadableDirectories.push_back(prefix + "/");
        return std::nullopt;
    }
}

// Adds the entry to the listing; returns the folder's relative path ("a/b", no "/") when it is a folder
// to walk into.
std::optional<std::string> SFTPClient::addListingEntry(const SftpDirectoryEntry& entry,
                                                       const std::string& path, const std::string& prefix,
                                                       RemoteListing& listing) {
    const auto& name = entry.name;
    if (name == "." || name == "..")
        return std::nullopt;
    if (isHiddenRemoteName(name)) {
        if (uploadTemporaryStamp(name) && fileType(entry.attributes) == SftpFileType::regular)
            listing.uploadLeftovers.push_back({prefix.empty() ? name : prefix + "/" + name, 0, false,
                                               mtimeFromFileAttributes(entry.attributes)});
        return std::nullopt;
    }
    if (!sftp_paths::isUsableEntryName(name)) {
        FPLog::write("SFTP list: skipping a name that is not valid UTF-8 or not a plain name in dir=" +
                     quoted(path));
        return std::nullopt;
    }
    const auto relative = prefix.empty() ? name : prefix + "/" + name;
    switch (fileType(entry.attributes)) {
    case SftpFileType::directory:
        listing.entries.push_back({relative + "/", 0, true, std::nullopt});
        return relative;
    case SftpFileType::regular: {
        const bool hasSize = (entry.attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 &&
                             entry.attributes.filesize <= static_cast<std::uint64_t>(INT64_MAX);
        const auto size = hasSize ? static_cast<std::int64_t>(entry.attributes.filesize) : 0;
        listing.entries.push_back({relative, size, false, mtimeFromFileAttributes(entry.attributes)});
        ++filesListed_;
        return std::nullopt;
    }
    default:
        return std::nullopt; // links, devices, pipes and sockets are not synced
    }
}

// --- Transfers --------------------------------------------------------------------------------

void SFTPClient::download(const std::string& remotePath, const std::filesystem::path& localFile,
                          std::optional<std::int64_t> expectedSize) {
    session().keepAlive();
    if (!needsSSHFallback(remotePath) || !commandsAllowed()) {
        sftp::downloadFile(session(), remotePath, localFile, limits(), expectedSize, cancellation());
        return;
    }
    if (nonAsciiDetour_) {
        downloadThroughTemporaryCopy(remotePath, localFile, expectedSize);
        return;
    }
    try {
        sftp::downloadFile(session(), remotePath, localFile, limits(), expectedSize, cancellation());
    } catch (const Error& error) {
        if (!mayBeMangledName(error))
            throw;
        const auto original = std::current_exception();
        FPLog::write("SFTP download of a non-ASCII name failed (" + escapedForLog(error.message()) +
                     "); trying a copy with an ASCII name");
        try {
            downloadThroughTemporaryCopy(remotePath, localFile, expectedSize);
        } catch (const Error&) {
            std::rethrow_exception(original); // the server's answer for the name itself
        }
        nonAsciiDetour_ = true;
    }
}

std::vector<RemoteFileResult> SFTPClient::downloadFiles(const std::vector<RemoteDownloadRequest>& requests) {
    std::vector<RemoteFileResult> results(requests.size());
    std::vector<bool> arrived(requests.size(), false);
    if (requests.size() > 1)
        fetchTogether(requests, results, arrived);
    for (std::size_t index = 0; index < requests.size(); ++index) {
        if (arrived[index])
            continue;
        try {
            download(requests[index].remotePath, requests[index].localFile, requests[index].expectedSize);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    return results;
}

// The small files of `requests` whose size the listing gave are read together on the raw channel;
// those that arrived whole are marked in `arrived`, the rest are left to the one-by-one way.
void SFTPClient::fetchTogether(const std::vector<RemoteDownloadRequest>& requests,
                               std::vector<RemoteFileResult>& results, std::vector<bool>& arrived) {
    std::vector<std::size_t> indexes;
    std::vector<BatchedDownload> downloads;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const auto& request = requests[index];
        if (request.expectedSize && *request.expectedSize >= 0 && *request.expectedSize <= kLargestTogether &&
            !(needsSSHFallback(request.remotePath) && commandsAllowed())) {
            indexes.push_back(index);
            downloads.push_back({request.remotePath, *request.expectedSize});
        }
    }
    if (downloads.size() < 2)
        return;
    session().keepAlive();
    auto* channel = rawChannel();
    if (channel == nullptr)
        return;
    auto batch = sftp::fetchSmallFiles(*channel, downloads);
    if (batch.channelFailure)
        dropRawChannel(*batch.channelFailure);
    std::size_t fetched = 0;
    for (std::size_t slot = 0; slot < downloads.size(); ++slot) {
        if (!batch.contents[slot])
            continue;
        const auto index = indexes[slot];
        arrived[index] = true;
        ++fetched;
        try {
            sftp::writeLocalFile(requests[index].localFile, *batch.contents[slot]);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    FPLog::write("SFTP download: " + std::to_string(fetched) + " of " + std::to_string(downloads.size()) +
                 " small files arrived together");
}

// A failure that a server which mangles non-ASCII names would give: not a refusal, a full disk or a
// broken connection, which the copy through an ASCII name would meet again.
bool SFTPClient::mayBeMangledName(const Error& error) const noexcept {
    if (session_->failure() || error.domain() != sftp_errors::kLibssh2Domain)
        return false;
    const auto failure = remoteFailureOf(error);
    return failure == RemoteFailure::notFound || failure == RemoteFailure::other;
}

// Non-ASCII paths go through an ASCII copy made by the server's shell, for SFTP servers that mangle
// UTF-8 paths. umask 077 keeps the copy in the shared /tmp readable by the account only.
void SFTPClient::downloadThroughTemporaryCopy(const std::string& remotePath,
                                              const std::filesystem::path& localFile,
                                              std::optional<std::int64_t> expectedSize) {
    FPLog::write("SFTP download SSH-fallback for " + quoted(remotePath));
    const auto copy = sftp_paths::serverTemporaryFile();
    if (!runCommandIfAllowed("umask 077 && cp -- " + shellQuotePath(remotePath) + " '" + copy + "'")) {
        FPLog::write(
            "SFTP download: exec denied; trying direct SFTP (may fail if libssh2 truncates UTF-8 path)");
        sftp::downloadFile(session(), remotePath, localFile, limits(), expectedSize, cancellation());
        return;
    }
    try {
        sftp::downloadFile(session(), copy, localFile, limits(), expectedSize, cancellation());
    } catch (...) {
        removeQuietly(copy);
        throw;
    }
    removeQuietly(copy);
}

RemoteListingEntry SFTPClient::upload(const std::filesystem::path& localFile, const std::string& remotePath) {
    return uploadIfUnchanged(localFile, remotePath, UploadTarget{});
}

RemoteListingEntry SFTPClient::uploadIfUnchanged(const std::filesystem::path& localFile,
                                                 const std::string& remotePath, const UploadTarget& target) {
    session().keepAlive();
    const auto directory = sftp_paths::parentDirectory(remotePath);
    const bool parentAssumed = !isTopFolder(directory) && knownFolders().contains(directory);
    if (!parentAssumed)
        ensureDirectory(directory);
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes;
    try {
        attributes = sendFile(localFile, remotePath, target);
    } catch (const Error& error) {
        // A folder the listing showed may have been removed since.
        if (!parentAssumed || session_->failure() ||
            sftp_errors::sftpStatus(error) != LIBSSH2_FX_NO_SUCH_FILE)
            throw;
        knownFolders().forget(directory);
        ensureDirectory(directory);
        attributes = sendFile(localFile, remotePath, target);
    }
    knownFolders().addFile(remotePath);
    if (!attributes)
        attributes = sftp::stat(session(), remotePath);
    return listedAfterUpload(remotePath, attributes);
}

std::vector<RemoteFileResult> SFTPClient::uploadFiles(const std::vector<RemoteUploadRequest>& requests) {
    std::vector<RemoteFileResult> results(requests.size());
    std::vector<bool> arrived(requests.size(), false);
    if (requests.size() > 1)
        sendTogether(requests, results, arrived);
    for (std::size_t index = 0; index < requests.size(); ++index) {
        if (arrived[index])
            continue;
        try {
            results[index].listed = uploadIfUnchanged(requests[index].localFile, requests[index].remotePath,
                                                      requests[index].target);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    return results;
}

// The small new files of `requests` go together on the raw channel; those that arrived are marked in
// `arrived` and their results set, the rest are left to the one-by-one way.
void SFTPClient::sendTogether(const std::vector<RemoteUploadRequest>& requests,
                              std::vector<RemoteFileResult>& results, std::vector<bool>& arrived) {
    session().keepAlive();
    auto* channel = rawChannel();
    if (channel == nullptr)
        return;
    makeFoldersTogether(*channel, requests);
    std::vector<std::size_t> indexes;
    std::vector<PipelinedUpload> uploads;
    for (std::size_t index = 0; index < requests.size(); ++index)
        if (auto upload = pipelinable(requests[index])) {
            indexes.push_back(index);
            uploads.push_back(std::move(*upload));
        }
    if (uploads.size() < 2 || !rawChannel_)
        return;
    auto batch = sftp::sendSmallNewFiles(*rawChannel_, uploads);
    const auto& sent = batch.results;
    FPLog::write("SFTP upload: " +
                 std::to_string(std::count_if(sent.begin(), sent.end(),
                                              [](const auto& result) { return result.placed; })) +
                 " of " + std::to_string(uploads.size()) + " small new files arrived together");
    if (batch.channelFailure)
        dropRawChannel(*batch.channelFailure);
    for (std::size_t slot = 0; slot < uploads.size(); ++slot) {
        const auto& path = uploads[slot].targetPath;
        if (!sent[slot].placed) {
            removeQuietly(uploads[slot].temporaryPath);
            continue;
        }
        arrived[indexes[slot]] = true;
        if (sent[slot].permissionsRefused)
            logPermissionsRefused(path, uploads[slot].permissions,
                                  Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_SFTP_PROTOCOL,
                                        "the server refused the permissions"));
        knownFolders().addFile(path);
        try {
            auto attributes = sent[slot].attributes;
            if (!attributes)
                attributes = sftp::stat(session(), path);
            results[indexes[slot]].listed = listedAfterUpload(path, attributes);
        } catch (...) {
            results[indexes[slot]].failure = std::current_exception();
        }
    }
}

// The folders the files need that are not known yet, asked for together, a level of the tree at a
// time; those the server made are known from then on. Any other stays for the file's own way.
void SFTPClient::makeFoldersTogether(SftpRawChannel& channel,
                                     const std::vector<RemoteUploadRequest>& requests) {
    std::map<std::size_t, std::set<std::string>> missingByDepth;
    for (const auto& request : requests)
        for (auto folder = sftp_paths::parentDirectory(request.remotePath);
             !isTopFolder(folder) && !knownFolders().contains(folder);
             folder = sftp_paths::parentDirectory(folder))
            missingByDepth[static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/'))].insert(
                folder);
    try {
        for (const auto& [depth, folders] : missingByDepth) {
            const std::vector<std::string> paths(folders.begin(), folders.end());
            const auto made = sftp::makeFolders(channel, paths, kDirectoryMode);
            for (std::size_t index = 0; index < paths.size(); ++index)
                if (made[index])
                    knownFolders().add(paths[index]);
        }
    } catch (const Error& error) {
        dropRawChannel(error);
    }
}

// A file that can go with others: small, new as far as this client knows (so nothing is looked at
// first), in a folder that is there, under a name the server takes as it is. Its folder is made here
// where needed; anything that fails leaves the file to the one-by-one way, which reports it.
std::optional<PipelinedUpload> SFTPClient::pipelinable(const RemoteUploadRequest& request) {
    const auto& path = request.remotePath;
    const auto kind = request.target.kind;
    if (kind == UploadTarget::Kind::file ||
        (kind == UploadTarget::Kind::anything && knownFolders().containsFile(path)) ||
        (needsSSHFallback(path) && commandsAllowed()))
        return std::nullopt;
    try {
        std::error_code error;
        const auto size = std::filesystem::file_size(request.localFile, error);
        if (error || size > kLargestTogether)
            return std::nullopt;
        const SentFileState reading(request.localFile);
        std::ifstream stream(request.localFile, std::ios::binary);
        std::string contents(size, '\0');
        if (!stream.read(contents.data(), static_cast<std::streamsize>(size)) || stream.peek() != EOF)
            return std::nullopt; // changed while read: the one-by-one way sends what is there then
        reading.requireUnchanged();
        const auto directory = sftp_paths::parentDirectory(path);
        if (!isTopFolder(directory) && !knownFolders().contains(directory))
            ensureDirectory(directory);
        return PipelinedUpload{std::move(contents), sftp_paths::siblingTemporaryFile(path, uploadStamp()),
                               path, kTemporaryFileMode, kFileMode};
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Names travel as exact bytes; a non-ASCII name goes through a copy with an ASCII name only where the
// server turned out to need it (the direct way failed, the copy worked). Returns the file's attributes
// on the server where they were learnt on the way.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> SFTPClient::sendFile(const std::filesystem::path& localFile,
                                                            const std::string& remotePath,
                                                            const UploadTarget& target) {
    if (!needsSSHFallback(remotePath) || !commandsAllowed())
        return uploadReplacing(localFile, remotePath, target);
    if (nonAsciiDetour_) {
        uploadThroughTemporaryCopy(localFile, remotePath, target);
        return std::nullopt;
    }
    try {
        return uploadReplacing(localFile, remotePath, target);
    } catch (const Error& error) {
        if (!mayBeMangledName(error))
            throw;
        const auto original = std::current_exception();
        FPLog::write("SFTP upload of a non-ASCII name failed (" + escapedForLog(error.message()) +
                     "); trying a copy with an ASCII name");
        try {
            uploadThroughTemporaryCopy(localFile, remotePath, target);
        } catch (const Error&) {
            std::rethrow_exception(original);
        }
        nonAsciiDetour_ = true;
        return std::nullopt;
    }
}

// The file's attributes as a directory listing reports them; nothing known when the server will not
// say (a path it mangles), which only costs the next run one more look.
RemoteListingEntry SFTPClient::listedAfterUpload(const std::string& remotePath,
                                                 const std::optional<LIBSSH2_SFTP_ATTRIBUTES>& attributes) {
    return attributes ? listingEntryOf(remotePath, *attributes)
                      : RemoteListingEntry{remotePath, 0, false, std::nullopt};
}

// The copy in /tmp is created 0600 (it sits in a folder every account can read); the shell moves it
// beside the target, gives it the target's permission bits and renames it over the target (one
// rename within a folder, so the target is never missing or torn).
void SFTPClient::uploadThroughTemporaryCopy(const std::filesystem::path& localFile,
                                            const std::string& remotePath, const UploadTarget& target) {
    FPLog::write("SFTP upload SSH-fallback for " + quoted(remotePath));
    const auto copy = sftp_paths::serverTemporaryFile();
    const auto sibling = sftp_paths::siblingTemporaryFile(remotePath, uploadStamp());
    try {
        const SentFileState sending(localFile);
        sftp::uploadFile(session(), localFile, copy, kTemporaryFileMode, limits(), cancellation());
        sending.requireUnchanged();
        const auto target = shellQuotePath(remotePath);
        const auto beside = shellQuotePath(sibling);
        if (runCommandIfAllowed("mv -- '" + copy + "' " + beside + " && chmod " +
                                octal(permissionsFor(remotePath)) + " -- " + beside + " && [ ! -d " + target +
                                " ] && mv -f -- " + beside + " " + target))
            return;
    } catch (...) {
        removeQuietly(copy);
        removeQuietly(sibling);
        throw;
    }
    removeQuietly(copy);
    uploadReplacing(localFile, remotePath, target);
}

// Writes beside the target (readable by the account only) and then replaces the target, so an
// interrupted upload never leaves a truncated file where the old one was. A file the run saw there
// (or that this client sent) is looked at before anything is sent: a folder or link there, or another
// file than the run saw, fails the upload at once, and a file keeps its permission bits. Any other
// target is taken to be new: a plain rename refuses to replace what is there, and only then is it
// looked at. Returns the target's attributes where the rename learnt them.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> SFTPClient::uploadReplacing(const std::filesystem::path& localFile,
                                                                   const std::string& remotePath,
                                                                   const UploadTarget& target) {
    const bool lookFirst =
        target.kind == UploadTarget::Kind::file ||
        (target.kind == UploadTarget::Kind::anything && knownFolders().containsFile(remotePath));
    auto existing = lookFirst ? sftp::lstat(session(), remotePath) : std::nullopt;
    if (existing && fileType(*existing) != SftpFileType::regular)
        throw sftp_errors::notAFile(remotePath);
    if (!target.admits(existing ? std::optional(listingEntryOf(remotePath, *existing)) : std::nullopt)) {
        FPLog::write("SFTP upload stopped: " + quoted(remotePath) +
                     " changed on the server since the listing");
        throw remote_errors::changedOnServer();
    }
    const auto temporary = sftp_paths::siblingTemporaryFile(remotePath, uploadStamp());
    const auto permissions = existing ? existing->permissions & 07777 : kFileMode;
    try {
        const SentFileState sending(localFile);
        if (auto refusal = sftp::uploadFileGivingPermissions(
                session(), localFile, temporary, kTemporaryFileMode, permissions, limits(), cancellation()))
            logPermissionsRefused(temporary, permissions, *refusal);
        // A file written while it was sent may have arrived as a mix of two versions.
        sending.requireUnchanged();
        if (existing) {
            // Sending may take long: the file looked at must still be the one there when it is replaced.
            requireUnchangedSince(remotePath, *existing);
            replaceRemoteFile(temporary, remotePath, true);
            return std::nullopt;
        }
        try {
            return sftp::renameThenStat(session(), temporary, remotePath);
        } catch (const Error&) {
            if (lookFirst || session().failure())
                throw;
            existing = sftp::lstat(session(), remotePath);
            if (!existing)
                throw;
        }
        // Something took the name since the listing: judged as if it had been looked at first.
        if (fileType(*existing) != SftpFileType::regular)
            throw sftp_errors::notAFile(remotePath);
        if (!target.admits(listingEntryOf(remotePath, *existing))) {
            FPLog::write("SFTP upload stopped: " + quoted(remotePath) +
                         " changed on the server since the listing");
            throw remote_errors::changedOnServer();
        }
        givePermissions(temporary, existing->permissions & 07777);
        requireUnchangedSince(remotePath, *existing);
        replaceRemoteFile(temporary, remotePath, true);
        return std::nullopt;
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
}

// Fails the upload when the target is no longer the file looked at before sending (another computer
// wrote or removed it meanwhile).
void SFTPClient::requireUnchangedSince(const std::string& remotePath, const LIBSSH2_SFTP_ATTRIBUTES& seen) {
    const auto now = sftp::lstat(session(), remotePath);
    if (now && fileType(*now) == SftpFileType::regular && now->filesize == seen.filesize &&
        mtimeFromFileAttributes(*now) == mtimeFromFileAttributes(seen))
        return;
    FPLog::write("SFTP upload stopped: " + quoted(remotePath) + " changed on the server while it was sent");
    throw remote_errors::changedOnServer();
}

// The permission bits a new version of the file gets: the present file's (a script keeps its execute
// bit, a private file stays private), or those of any new file.
unsigned long SFTPClient::permissionsFor(const std::string& remotePath) {
    const auto existing = sftp::lstat(session(), remotePath);
    if (existing && fileType(*existing) == SftpFileType::regular)
        return existing->permissions & 07777;
    return kFileMode;
}

// A server that refuses to change modes leaves the file private (0600): logged, not a failure.
void SFTPClient::givePermissions(const std::string& path, unsigned long permissions) {
    try {
        sftp::setPermissions(session(), path, permissions);
    } catch (const Error& error) {
        if (session().failure())
            throw;
        logPermissionsRefused(path, permissions, error);
    }
}

void SFTPClient::logPermissionsRefused(const std::string& path, unsigned long permissions,
                                       const Error& error) {
    FPLog::write("SFTP upload: could not set mode " + octal(permissions) + " on " + quoted(path) + ": " +
                 escapedForLog(error.message()));
}

// Replaces the target without ever removing its last copy: in one atomic step where the server
// offers posix-rename; otherwise the old file is moved aside, the new one moved in, and only then is
// the old one removed (it is moved back when the new one cannot take its place). Plain SFTP
// (version 3) renames refuse to overwrite, so they cannot do it alone.
void SFTPClient::replaceRemoteFile(const std::string& temporaryPath, const std::string& remotePath,
                                   bool targetExists) {
    if (!targetExists) {
        sftp::rename(session(), temporaryPath, remotePath); // refuses a file that appeared meanwhile
        return;
    }
    if (auto* channel = rawChannel(); channel && channel->offers(sftp::kPosixRename)) {
        try {
            sftp::posixRename(*channel, temporaryPath, remotePath);
        } catch (const Error& error) {
            if (sftp_errors::sftpStatus(error) < 0)
                dropRawChannel(error);
            throw;
        }
        return;
    }
    // Moving a link aside would move the file it points to on servers that follow links in renames.
    if (sftp::isSymbolicLink(session(), remotePath))
        throw sftp_errors::notAFile(remotePath);
    const auto aside = sftp_paths::siblingTemporaryFile(remotePath, uploadStamp());
    sftp::rename(session(), remotePath, aside);
    try {
        sftp::rename(session(), temporaryPath, remotePath);
    } catch (const Error& error) {
        try {
            sftp::rename(session(), aside, remotePath);
        } catch (const Error& restoreError) {
            FPLog::write("SFTP upload: the previous version of " + quoted(remotePath) + " stays at " +
                         quoted(aside) + ": " + escapedForLog(restoreError.message()));
        }
        throw;
    }
    removeQuietly(aside);
}

// The session's raw channel, opened on first use; none where the server refuses a second channel.
SftpRawChannel* SFTPClient::rawChannel() {
    if (!rawChannelProbed_) {
        rawChannelProbed_ = true;
        try {
            rawChannel_ = std::make_unique<SftpRawChannel>(session());
        } catch (const Error& error) {
            if (session().failure())
                throw;
            FPLog::write("SFTP: no second SFTP channel (files go one by one, no atomic replace): " +
                         escapedForLog(error.message()));
        }
        const bool atomic = rawChannel_ && rawChannel_->offers(sftp::kPosixRename);
        FPLog::write(std::string("SFTP: atomic replace (posix-rename) ") +
                     (atomic ? "offered" : "not offered; old versions are moved aside first"));
    }
    return rawChannel_.get();
}

// A raw channel whose requests and answers may no longer pair up is closed; the next use opens another.
void SFTPClient::dropRawChannel(const Error& failure) noexcept {
    FPLog::write("SFTP: the second SFTP channel failed and is closed: " + escapedForLog(failure.message()));
    rawChannel_.reset();
    rawChannelProbed_ = false;
}

void SFTPClient::removeQuietly(const std::string& remotePath) noexcept {
    // A session given up (a transfer stopped for quitting) says nothing more: the next run's clean-up
    // finds the leftover.
    if (session_->failure())
        return;
    try {
        sftp::removeFile(session(), remotePath);
    } catch (const Error&) {
        // Already gone, or never written: nothing to clean up.
    }
}

// --- Directories and deletion -----------------------------------------------------------------

void SFTPClient::ensureDirectory(const std::string& directory) {
    try {
        makeDirectories(directory);
    } catch (const Error& error) {
        FPLog::write("SFTP mkdir -p failed dir=" + quoted(directory) + ": " + error.message());
        throw;
    }
}

void SFTPClient::createDirectory(const std::string& remotePath) {
    if (remotePath.empty())
        return;
    session();
    auto path = remotePath;
    while (path.size() >= 2 && path.back() == '/')
        path.pop_back();
    makeDirectories(path);
}

// Creates the folder and those of its parents that are missing, through SFTP: a folder known to exist
// costs nothing, a new one below an existing one a single request.
void SFTPClient::makeDirectories(const std::string& path) {
    if (isTopFolder(path) || knownFolders().contains(path))
        return;
    std::exception_ptr refusal;
    if (makeOneDirectory(path, refusal))
        return;
    const auto parent = sftp_paths::parentDirectory(path);
    if (parent == path || isTopFolder(parent) || knownFolders().contains(parent))
        std::rethrow_exception(refusal);
    makeDirectories(parent);
    if (!makeOneDirectory(path, refusal))
        std::rethrow_exception(refusal);
}

// True when the folder exists afterwards (made now, or already there); otherwise the server's refusal
// is kept in `refusal`.
bool SFTPClient::makeOneDirectory(const std::string& path, std::exception_ptr& refusal) {
    try {
        sftp::makeDirectory(session(), path, kDirectoryMode);
    } catch (const Error&) {
        if (session_->failure())
            throw;
        const auto existing = sftp::stat(session(), path);
        if (!existing || fileType(*existing) != SftpFileType::directory) {
            refusal = std::current_exception();
            return false;
        }
    }
    knownFolders().add(path);
    return true;
}

void SFTPClient::deleteFile(const std::string& remotePath) {
    if (remotePath.empty())
        return;
    session();
    deleteThroughSftp(remotePath);
}

// SFTP has no conditional removal: the file is looked at right before, so only the moment of one
// round trip is left for another computer's write to be lost.
void SFTPClient::deleteFileIfUnchanged(const std::string& remotePath, const UploadTarget& seen) {
    if (remotePath.empty())
        return;
    if (seen.kind == UploadTarget::Kind::file) {
        const auto existing = sftp::lstat(session(), remotePath);
        if (existing && fileType(*existing) == SftpFileType::regular &&
            !seen.admits(listingEntryOf(remotePath, *existing))) {
            FPLog::write("SFTP deletion stopped: " + quoted(remotePath) +
                         " changed on the server since the listing");
            throw remote_errors::changedOnServerBeforeDeletion();
        }
    }
    deleteFile(remotePath);
}

std::vector<RemoteFileResult>
SFTPClient::deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) {
    std::vector<RemoteFileResult> results(requests.size());
    for (std::size_t index = 0; index < requests.size(); ++index) {
        try {
            deleteFileIfUnchanged(requests[index].remotePath, requests[index].seen);
        } catch (...) {
            results[index].failure = std::current_exception();
        }
    }
    return results;
}

// Like "rm -f": a file that is already gone counts as deleted.
void SFTPClient::deleteThroughSftp(const std::string& remotePath) {
    try {
        sftp::removeFile(session(), remotePath);
    } catch (const Error& error) {
        if (sftp_errors::sftpStatus(error) == LIBSSH2_FX_NO_SUCH_FILE)
            return;
        FPLog::write("SFTP deleteFile (SFTP) failed remotePath=" + quoted(remotePath) + ": " +
                     error.message());
        throw;
    }
}

// --- Disk space -------------------------------------------------------------------------------

std::optional<RemoteDiskSpace> SFTPClient::diskSpace(const std::string& rootPath) {
    if (capabilities_.sftpSSHExecSupported == false)
        return std::nullopt;
    session();
    const auto path = rootPath.empty() || rootPath == "/" ? std::string(".") : rootPath;
    try {
        return parseDiskFreeOutput(sshCapture("df -k -- " + shellQuotePath(path) + " 2>/dev/null"));
    } catch (const Error& error) {
        FPLog::write("SFTP diskSpace df failed: " + error.message());
        return std::nullopt;
    }
}

} // namespace tarnwick
