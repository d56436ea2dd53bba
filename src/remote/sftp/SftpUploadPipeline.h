#pragma once

#include "platform/Error.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick {

class SftpRawChannel;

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

struct PipelinedBatch {
    std::vector<PipelinedUploadResult> results;
    // Set when the channel failed on the way (what was placed by then stays placed); the channel is
    // not to be used again.
    std::optional<Error> channelFailure;
};

namespace sftp {

// Sends several small new files together on the raw channel, in four steps that each go out for all
// files at once and end when all their answers are in: every open; every file's bytes and
// permissions; every close; every rename with a look at what took the name. A batch costs four round
// trips, whatever its size. A file that is not placed, for whatever reason, may have left its
// temporary; the caller cleans up and sends it the careful way.
PipelinedBatch sendSmallNewFiles(SftpRawChannel& channel, std::span<const PipelinedUpload> uploads);

// Asks for all the folders at once (one round trip); true for each the server made. A folder refused
// may be there already, or its parent missing: the caller finds out its own way. A channel failure
// throws.
std::vector<bool> makeFolders(SftpRawChannel& channel, std::span<const std::string> paths, long mode);

} // namespace sftp
} // namespace tarnwick
