#pragma once

#include "remote/sftp/SftpOperations.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

class SshSession;

// A small new file to be written under a temporary name and renamed to its target.
struct PipelinedUpload {
    std::string contents;
    std::string temporaryPath;
    std::string targetPath;
    long temporaryMode = 0600;
    unsigned long permissions = 0644;
};

struct PipelinedUploadResult {
    // The file arrived under its target name (a plain rename: nothing there was replaced).
    bool placed = false;
    // The target's attributes, where the look after the rename got them.
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes;
    // The server refused the permissions (the file stays private); not a failure.
    bool permissionsRefused = false;
};

namespace sftp {

// Sends several small new files at once, one per SFTP channel of `channels` (each channel serves one
// file at a time): open, write, close with the permissions, rename with a look at the result, each
// file's requests in order and the files' requests side by side, so a file costs the round trips of
// one file but the channels share them. A file that is not placed, for whatever reason, may have left
// its temporary; the caller cleans up and sends it the careful way. A broken session throws.
std::vector<PipelinedUploadResult> sendSmallNewFiles(SshSession& session,
                                                     std::span<LIBSSH2_SFTP* const> channels,
                                                     std::span<const PipelinedUpload> uploads);

} // namespace sftp
} // namespace tarnwick
