/*
 * Picks the upload temporaries on the server that were abandoned and deletes them in one batch,
 * logging failures instead of throwing. A stamped temporary is removed when its stamp is the
 * caller's own or when it is old enough; the rest may belong to uploads still under way.
 */
#include "sync/UploadLeftovers.h"

#include "config/FPLog.h"
#include "platform/LogText.h"
#include "remote/UploadTemporaryNames.h"
#include "sync/ErrorText.h"
#include "sync/TransferErrors.h"

namespace tarnwick::SyncEngine {

bool isAbandonedUploadLeftover(const RemoteListingEntry& leftover, std::string_view ownStamp,
                               std::int64_t now) noexcept {
    if (leftover.isDirectory)
        return false;
    const auto slash = leftover.path.rfind('/');
    const auto name = slash == std::string::npos ? std::string_view(leftover.path)
                                                 : std::string_view(leftover.path).substr(slash + 1);
    // A name without an upload temporary stamp is never treated as a leftover.
    const auto stamp = uploadTemporaryStamp(name);
    if (!stamp)
        return false;
    // An empty own stamp matches nothing, so age alone decides.
    if (!ownStamp.empty() && *stamp == ownStamp)
        return true;
    // A leftover with no known time is kept.
    return leftover.mtime && now - *leftover.mtime >= kForeignUploadLeftoverAgeSeconds;
}

void removeUploadLeftovers(SyncRemoteClient& client, const std::vector<RemoteListingEntry>& leftovers,
                           const std::string& remotePathPrefix, std::string_view ownStamp,
                           std::int64_t now) noexcept {
    try {
        std::vector<std::string> paths;
        for (const auto& leftover : leftovers)
            if (isAbandonedUploadLeftover(leftover, ownStamp, now))
                paths.push_back(remotePathPrefix + leftover.path);
        // Directories and unstamped names are counted as kept here too.
        if (leftovers.size() > paths.size())
            FPLog::write("[Sync] " + std::to_string(leftovers.size() - paths.size()) +
                         " upload temporary file(s) on the server may belong to uploads under way elsewhere; "
                         "kept");
        if (paths.empty())
            return;
        const auto results = client.deleteFiles(paths);
        std::size_t removed = 0;
        // Results pair with paths by position; entries past the shorter list are ignored.
        for (std::size_t index = 0; index < results.size() && index < paths.size(); ++index) {
            if (!results[index].failure) {
                ++removed;
                continue;
            }
            try {
                // Rethrowing the stored exception lets currentErrorAsError describe it like any
                // other.
                std::rethrow_exception(results[index].failure);
            } catch (...) {
                FPLog::write("[Sync] could not remove the upload temporary path=\"" +
                             escapedForLog(paths[index]) +
                             "\" of an earlier run: " + fullErrorDescription(currentErrorAsError()));
            }
        }
        FPLog::write("[Sync] removed " + std::to_string(removed) +
                     " upload temporary file(s) of earlier runs");
    } catch (...) {
        FPLog::write("[Sync] could not remove the upload temporaries of earlier runs: " +
                     fullErrorDescription(currentErrorAsError()));
    }
}

} // namespace tarnwick::SyncEngine
