#pragma once

#include "config/AppGroupConfig.h"
#include "platform/Uuid.h"
#include "remote/SyncRemoteClient.h"
#include "securefolder/SecureFolderCrypto.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick {

// Encrypts the secure folder's files again under a new key, from the plain copies on the drive, and
// uploads them over the server's copies. It holds the account's run lock, so no sync of the account runs
// meanwhile (in this process or another), and refuses when the server holds secure files the drive
// lacks: those would stay sealed under a key nobody keeps. No status model, no journal. The old key is
// never needed. The process has one (owned by the application services).
class SecureFolderReencryption {
public:
    // Receives success and, on failure, a message for the user; always on the main thread.
    using Completion = std::function<void(bool, std::optional<std::string>)>;

    struct Environment {
        // The mounted drive root, none when the drive is not mounted. Main thread.
        std::function<std::optional<std::filesystem::path>()> driveRoot;
        // A new, unconnected client for the account's protocol; throws Error when there is none.
        std::function<std::unique_ptr<SyncRemoteClient>(const AppGroupConfig&)> makeClient;
        // Where the encrypted copies wait for their upload; the system's temporary folder when empty.
        std::filesystem::path temporaryFolder;
    };

    explicit SecureFolderReencryption(Environment environment);
    // Waits for re-encryptions still running.
    ~SecureFolderReencryption();
    SecureFolderReencryption(const SecureFolderReencryption&) = delete;
    SecureFolderReencryption& operator=(const SecureFolderReencryption&) = delete;

    // Main thread; returns at once. The completion is posted to the main queue exactly once. Files go
    // one after another; a failed file never stops the others and keeps its old encryption.
    void reencryptSecureFolder(const Uuid& accountId, const AppGroupConfig& config,
                               const SecureFolderKey& newKeyData, bool isCurrentAccount,
                               Completion completion);

private:
    struct Job;
    void startJob(std::shared_ptr<Job> job);
    void joinFinishedWorkers();

    Environment environment_;
    std::mutex lock_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::list<Worker> workers_;
};

// The relative paths of the drive's secure files, in listing order: regular files at or below
// "@TarnVault", with the listing's name rules (dot-names and icon files are left out).
std::vector<std::string> secureFilesOnDrive(const std::filesystem::path& driveRoot);

} // namespace tarnwick
