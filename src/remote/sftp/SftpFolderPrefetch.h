#pragma once

#include "remote/sftp/SftpOperations.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnwick {

class SshSession;

// Reads the folders of a tree over several SSH sessions at once, breadth first, so that a server far
// away answers several folders per round trip instead of one after another. It only reads: the walk
// that builds the listing takes the results in its own order and reads itself whatever is missing.
class SftpFolderPrefetch {
public:
    // One folder's entries, or the error its read ended with.
    struct Folder {
        std::vector<SftpDirectoryEntry> entries;
        std::exception_ptr failure;
    };
    // Opens one more logged-in session; throws Error when it cannot.
    using OpenSession = std::function<std::unique_ptr<SshSession>()>;
    // Whether the walk goes into this entry of a folder, found `depth` levels below the root.
    using Enters = std::function<bool(const SftpDirectoryEntry& entry, int depth)>;

    SftpFolderPrefetch(SshSession& session, OpenSession openSession, std::size_t extraSessions,
                       RemoteLimits limits, Enters enters);

    // Every folder reachable from `base` ("" = the login folder), keyed by its path as the walk
    // names it. A folder that only a broken extra session could have read is absent.
    std::unordered_map<std::string, Folder> read(const std::string& base);

private:
    struct Shared;
    // Reads waiting folders until none is left (or only `once`); stops when its session breaks.
    void work(SshSession& session, Shared& shared, bool once = false) const;

    SshSession& session_;
    OpenSession openSession_;
    std::size_t extraSessions_;
    RemoteLimits limits_;
    Enters enters_;
};

} // namespace tarnwick
