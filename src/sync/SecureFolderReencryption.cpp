/*
 * Re-encrypts every secure-folder file on the drive with a new key and uploads each one over its
 * server copy, on a thread of its own. reencryptSecureFolder checks the preconditions, builds a
 * Job and hands it to startJob, which runs Job::execute on a thread kept in workers_. execute
 * takes the account lock, lists the drive's files again and connects. It refuses when the server
 * has secure files the drive lacks or a folder it could not read, and otherwise seals each file
 * through a temporary file and uploads it. Every outcome reaches the Completion through
 * postCompletion on the main queue.
 */
#include "sync/SecureFolderReencryption.h"

#include "config/FPLog.h"
#include "platform/MainQueue.h"
#include "remote/RemoteErrors.h"
#include "remote/RemotePaths.h"
#include "securefolder/SecureFolderConstants.h"
#include "sync/AccountLock.h"
#include "sync/ErrorText.h"
#include "sync/LocalPathRules.h"
#include "sync/LocalTree.h"
#include "sync/SyncResultLine.h"
#include "sync/TransferErrors.h"

#include <set>
#include <utility>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The completion is copied into the posted task. An empty completion is skipped there.
void postCompletion(const SecureFolderReencryption::Completion& completion, bool success,
                    std::optional<std::string> message) {
    MainQueue::shared().post([completion, success, message = std::move(message)] {
        if (completion)
            completion(success, message);
    });
}

// Removes just one slash: "//a" becomes "/a".
std::string withoutOneLeadingSlash(std::string_view path) {
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return std::string(path);
}

} // namespace

// Keeps files named exactly kLocalFolder or starting with kLocalPrefix, with a trailing slash cut
// off.
std::vector<std::string> secureFilesOnDrive(const fs::path& driveRoot) {
    std::vector<std::string> files;
    for (const auto& entry : SyncEngine::enumerateLocal(driveRoot).entries) {
        if (entry.isDirectory)
            continue;
        const std::string path = withoutOneLeadingSlash(entry.path);
        if (path == SecureFolderConstants::kLocalFolder ||
            path.starts_with(SecureFolderConstants::kLocalPrefix))
            files.push_back(path.ends_with('/') ? path.substr(0, path.size() - 1) : path);
    }
    return files;
}

// The worker thread shares the Job through a shared_ptr. Every field except files and client is
// set before startJob.
struct SecureFolderReencryption::Job {
    Uuid accountId;
    AppGroupConfig config;
    SecureFolderKey key{};
    fs::path driveRoot;
    std::vector<std::string> files;
    std::string remotePathPrefix;
    std::unique_ptr<SyncRemoteClient> client;
    fs::path temporaryFolder;
    Completion completion;

    void execute();
    // Why the change cannot go ahead: secure files on the server that the drive does not have (they
    // would stay sealed with a key nobody keeps), or a secure folder the server did not let us read.
    std::optional<std::string> refusal();
    // Encrypts and uploads one file; throws Error.
    void reencrypt(const std::string& path);
};

namespace {

// The secure files below the server's secure folder, as drive paths ("@TarnVault/…"), with the
// drive's name rules; none when the server has no secure folder yet. Throws Error when it cannot be read.
std::vector<std::string> secureFilesOnServer(SyncRemoteClient& client, const std::string& remotePathPrefix,
                                             std::vector<std::string>& unreadable) {
    RemoteListing listing;
    try {
        listing = client.listRecursive(remotePathPrefix + std::string(SecureFolderConstants::kRemoteFolder));
    } catch (const Error& error) {
        // A missing folder means the server has no secure files yet. Other errors are rethrown for
        // refusal to report.
        if (remoteFailureOf(error) == RemoteFailure::notFound)
            return {};
        throw;
    }
    // Handed out so that refusal can turn any unreadable folder into a refusal.
    unreadable = listing.unreadableDirectories;
    std::vector<std::string> paths;
    for (const auto& entry : listing.entries) {
        if (entry.isDirectory)
            continue;
        const std::string path = withoutOneLeadingSlash(entry.path);
        bool skipped = false;
        // Checks each component between slashes. Because start may equal the size, "a/" also
        // checks an empty final component.
        for (std::size_t start = 0; start <= path.size() && !skipped;) {
            const auto end = std::min(path.find('/', start), path.size());
            skipped = SyncEngine::shouldSkipLocalName(std::string_view(path).substr(start, end - start));
            start = end + 1;
        }
        if (!skipped)
            paths.push_back(std::string(SecureFolderConstants::kLocalFolder) + "/" + path);
    }
    return paths;
}

// Quotes at most five paths: seven paths give five names and " and 2 more".
std::string namedList(const std::vector<std::string>& paths) {
    constexpr std::size_t kNamed = 5;
    std::string text;
    for (std::size_t index = 0; index < paths.size() && index < kNamed; ++index)
        text += (index == 0 ? "\"" : ", \"") + paths[index] + "\"";
    if (paths.size() > kNamed)
        text += " and " + std::to_string(paths.size() - kNamed) + " more";
    return text;
}

} // namespace

// Checks in order: a listing failure, then unreadable folders, then files only on the server. The
// first that applies is the answer.
std::optional<std::string> SecureFolderReencryption::Job::refusal() {
    std::vector<std::string> unreadable;
    std::vector<std::string> onlyOnServer;
    try {
        const std::set<std::string> onDrive(files.begin(), files.end());
        for (auto& path : secureFilesOnServer(*client, remotePathPrefix, unreadable))
            if (!onDrive.contains(path))
                onlyOnServer.push_back(std::move(path));
    } catch (...) {
        return "The secure folder on the server could not be listed (" +
               SyncEngine::currentErrorAsError().message() + "). Nothing was re-encrypted and the key stays.";
    }
    if (!unreadable.empty())
        return "The secure folder on the server could not be read completely (" + namedList(unreadable) +
               "). Nothing was re-encrypted and the key stays.";
    if (onlyOnServer.empty())
        return std::nullopt;
    return std::to_string(onlyOnServer.size()) +
           " file(s) of the secure folder are on the server but not on "
           "the drive: " +
           namedList(onlyOnServer) +
           ". Sync first, then change the key; nothing was "
           "re-encrypted and the key stays.";
}

void SecureFolderReencryption::Job::execute() {
    // No run of the account meanwhile: it could upload a copy sealed with the old key after ours, or
    // bring files to the drive that this change never sees.
    const SyncEngine::AccountLock lock(accountId, "re-encryption");
    // Listed again under the lock, so no run can change the drive between this list and the
    // uploads.
    files = secureFilesOnDrive(driveRoot);
    try {
        client->connect(config.host, config.port, config.username, config.password);
    } catch (...) {
        // Any failure, not only Error: this runs on a thread of its own, where an escape would end the
        // process.
        const auto error = SyncEngine::currentErrorAsError();
        FPLog::write("[Sync] reencrypt connect failed: " + fullErrorDescription(error));
        postCompletion(completion, false, error.message());
        return;
    }
    if (const auto refused = refusal()) {
        FPLog::write("[Sync] reencrypt refused: " + *refused);
        postCompletion(completion, false, *refused);
        return;
    }
    // A failing file does not stop the loop. Each file is tried, and the completion gets the
    // failure count.
    size_t failures = 0;
    for (const auto& path : files) {
        try {
            reencrypt(path);
            FPLog::write("[Sync] reencrypt uploaded: " + path);
        } catch (const Error& error) {
            FPLog::write("[Sync] reencrypt failed " + path + ": " + fullErrorDescription(error));
            ++failures;
        } catch (...) {
            FPLog::write("[Sync] reencrypt failed " + path + ": " +
                         SyncEngine::currentErrorAsError().message());
            ++failures;
        }
    }
    if (failures > 0)
        postCompletion(completion, false, std::to_string(failures) + " file(s) failed. See debug log.");
    else
        postCompletion(completion, true, std::nullopt);
}

// The temporary file gets a fresh Uuid name, and RemoveAtEnd deletes it whether encryption or
// upload throws or not.
void SecureFolderReencryption::Job::reencrypt(const std::string& path) {
    const fs::path local = SyncEngine::localFileURL(driveRoot, path);
    const std::string remote = remotePathPrefix + SecureFolderConstants::toRemotePath(path);
    // Streamed into a file only this user can read, so no plain or sealed copy is ever held whole.
    const fs::path sealed = temporaryFolder / Uuid::generate().text();
    struct RemoveAtEnd {
        fs::path path;
        ~RemoveAtEnd() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removeAtEnd{sealed};
    // The sealed copy is created with mode 0600.
    SecureFolderCrypto::encryptFile(local, sealed, key, 0600);
    client->upload(sealed, remote);
}

SecureFolderReencryption::SecureFolderReencryption(Environment environment)
    : environment_(std::move(environment)) {
    // An empty folder falls back to the system's temporary directory.
    if (environment_.temporaryFolder.empty())
        environment_.temporaryFolder = fs::temp_directory_path();
}

// Joins every worker, including running ones, so destruction waits for the jobs to end.
SecureFolderReencryption::~SecureFolderReencryption() {
    std::lock_guard guard(lock_);
    for (auto& worker : workers_)
        worker.thread.join();
}

void SecureFolderReencryption::reencryptSecureFolder(const Uuid& accountId, const AppGroupConfig& config,
                                                     const SecureFolderKey& newKeyData, bool isCurrentAccount,
                                                     Completion completion) {
    // Each failed precondition posts a failure and starts no thread.
    if (!isCurrentAccount) {
        postCompletion(completion, false, "Use this account (tap Use) and sync first, then Re-encrypt.");
        return;
    }
    if (!config.connectionTestCompleted) {
        postCompletion(completion, false, "Run connection test in Settings first.");
        return;
    }
    const auto driveRoot = environment_.driveRoot();
    if (!driveRoot) {
        postCompletion(completion, false, "Drive not available.");
        return;
    }
    auto job = std::make_shared<Job>();
    job->files = secureFilesOnDrive(*driveRoot);
    // With no secure files, success is reported without connecting.
    if (job->files.empty()) {
        FPLog::write("[Sync] reencrypt: no secure files to re-encrypt");
        postCompletion(completion, true, std::nullopt);
        return;
    }
    job->accountId = accountId;
    job->config = config;
    job->key = newKeyData;
    job->driveRoot = *driveRoot;
    job->remotePathPrefix = SyncEngine::runRemotePathPrefix(normalizedRemoteRoot(config.rootPath));
    job->temporaryFolder = environment_.temporaryFolder;
    job->completion = std::move(completion);
    try {
        // Only the client is made here; execute connects it on the worker thread.
        job->client = environment_.makeClient(config);
    } catch (const Error& error) {
        FPLog::write("[Sync] reencrypt connect failed: " + fullErrorDescription(error));
        postCompletion(job->completion, false, error.message());
        return;
    }
    FPLog::write("[Sync] reencrypt: " + std::to_string(job->files.size()) + " file(s), connecting ...");
    startJob(std::move(job));
}

void SecureFolderReencryption::startJob(std::shared_ptr<Job> job) {
    // Called before the guard is taken, because it takes lock_ itself.
    joinFinishedWorkers();
    std::lock_guard guard(lock_);
    // The flag is shared by the thread and its record, and is set only after execute returns.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([job = std::move(job), finished] {
                            job->execute();
                            *finished = true;
                        }),
                        finished});
}

// Joins only workers whose flag is set, so it never waits for a running job.
void SecureFolderReencryption::joinFinishedWorkers() {
    std::lock_guard guard(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->finished) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tarnwick
