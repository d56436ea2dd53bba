#include "sync/SyncStorageErrorDetector.h"

#include "remote/RemoteErrors.h"
#include "sync/ErrorText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tarnwick::SyncStorageErrorDetector {
namespace {

// The error itself and up to nine causes: deeper chains are loops or noise.
constexpr int kChainDepth = 10;
constexpr std::int64_t kNoSpaceLeftOnDevice = 28; // ENOSPC
constexpr std::int64_t kHttpInsufficientStorage = 507;

// FTP servers word quota problems freely; 552 is the reply code for "exceeded storage allocation".
constexpr std::array<std::string_view, 7> kFtpsMarkers = {"552",
                                                          "quota",
                                                          "no space",
                                                          "disk full",
                                                          "insufficient storage",
                                                          "exceeded storage",
                                                          "storage allocation"};
constexpr std::array<std::string_view, 4> kSftpMarkers = {"quota exceeded", "ssh_fx_quota_exceeded",
                                                          "quota_exceeded", "exceeded your storage"};
constexpr std::array<std::string_view, 2> kAnyErrorMarkers = {"507 insufficient", "insufficient storage"};

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <size_t N>
bool containsAny(const std::string& text, const std::array<std::string_view, N>& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view marker) { return text.find(marker) != std::string::npos; });
}

// The error's message with the full description of its cause, if any: the text quota replies are
// searched in, since a client may quote the server's reply at either level.
std::string detailsText(const Error& error) {
    std::string text = error.message();
    if (const Error* cause = error.underlying())
        text += "\n" + fullErrorDescription(*cause);
    return lowerCased(std::move(text));
}

template <typename Predicate> bool anyInChain(const Error& error, Predicate matches) {
    int depth = 0;
    for (const Error* link = &error; link != nullptr && depth < kChainDepth;
         link = link->underlying(), ++depth)
        if (matches(*link))
            return true;
    return false;
}

bool isServerFullLink(const Error& link) {
    if (link.domain() == "WebDAV" && link.code() == kHttpInsufficientStorage)
        return true;
    if (link.domain() == "FTPS" && containsAny(detailsText(link), kFtpsMarkers))
        return true;
    const std::string text = detailsText(link);
    const bool aboutSftp = link.domain() == "SFTP" || text.find("sftp") != std::string::npos;
    return aboutSftp && containsAny(text, kSftpMarkers);
}

} // namespace

bool isLocalDiskFull(const Error& error) noexcept {
    return anyInChain(error, [](const Error& link) {
        return link.domain() == "POSIX" && link.code() == kNoSpaceLeftOnDevice;
    });
}

bool isRemoteDiskFull(const Error& error) noexcept {
    if (isLocalDiskFull(error))
        return false;
    // What the clients' own error mapping says first; the texts below catch servers that word it freely.
    if (remoteFailureOf(error) == RemoteFailure::serverStorageFull)
        return true;
    if (anyInChain(error, isServerFullLink))
        return true;
    return containsAny(lowerCased(fullErrorDescription(error)), kAnyErrorMarkers);
}

std::optional<SyncStorageIssue> classify(const Error& error) noexcept {
    if (isLocalDiskFull(error))
        return SyncStorageIssue::localDiskFull;
    if (isRemoteDiskFull(error))
        return SyncStorageIssue::remoteDiskFull;
    return std::nullopt;
}

} // namespace tarnwick::SyncStorageErrorDetector
