/*
 * Gives the batch operations their default by running each request through the matching
 * single-file virtual operation in turn, so a subclass that implements only single-file operations
 * still serves batches. A failure is stored in its own item's result and the loop goes on.
 */
#include "remote/SyncRemoteClient.h"

namespace tarnwick {
namespace {

// One result per item: the operation's own, or the failure it threw.
template <typename Item, typename Operation>
std::vector<RemoteFileResult> oneByOne(const std::vector<Item>& items, Operation operation) {
    // Sized up front so each result sits at its request's index, failed or not.
    std::vector<RemoteFileResult> results(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        try {
            operation(items[index], results[index]);
        } catch (...) {
            // Any exception is kept, not only Error, so the caller can rethrow exactly what the
            // single operation threw.
            results[index].failure = std::current_exception();
        }
    }
    return results;
}

} // namespace

std::vector<RemoteFileResult>
SyncRemoteClient::downloadFiles(const std::vector<RemoteDownloadRequest>& requests) {
    return oneByOne(requests, [this](const RemoteDownloadRequest& request, RemoteFileResult&) {
        download(request.remotePath, request.localFile, request.expectedSize);
    });
}

std::vector<RemoteFileResult>
SyncRemoteClient::uploadFiles(const std::vector<RemoteUploadRequest>& requests) {
    return oneByOne(requests, [this](const RemoteUploadRequest& request, RemoteFileResult& result) {
        // Only uploads fill listed; a failed upload leaves it default.
        result.listed = uploadIfUnchanged(request.localFile, request.remotePath, request.target);
    });
}

std::vector<RemoteFileResult> SyncRemoteClient::deleteFiles(const std::vector<std::string>& remotePaths) {
    return oneByOne(remotePaths,
                    [this](const std::string& remotePath, RemoteFileResult&) { deleteFile(remotePath); });
}

std::vector<RemoteFileResult>
SyncRemoteClient::deleteFilesIfUnchanged(const std::vector<RemoteDeleteRequest>& requests) {
    // Each request's seen target is dropped: only paths reach deleteFiles, which goes through any
    // override of it.
    std::vector<std::string> remotePaths;
    for (const auto& request : requests)
        remotePaths.push_back(request.remotePath);
    return deleteFiles(remotePaths);
}

} // namespace tarnwick
