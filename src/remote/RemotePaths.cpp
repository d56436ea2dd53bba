/*
 * Trims an account's root path and derives the prefix that turns relative paths into remote ones.
 */
#include "remote/RemotePaths.h"

namespace tarnwick {
namespace {

bool isWhiteSpaceOrNewline(char character) noexcept {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' ||
           character == '\v' || character == '\f';
}

} // namespace

std::string normalizedRemoteRoot(std::string_view rootPath) {
    while (!rootPath.empty() && isWhiteSpaceOrNewline(rootPath.front()))
        rootPath.remove_prefix(1);
    while (!rootPath.empty() && isWhiteSpaceOrNewline(rootPath.back()))
        rootPath.remove_suffix(1);
    // Exactly one slash goes, after trimming: " /data/ " becomes "/data", "/" becomes "", and
    // "a//" becomes "a/".
    if (!rootPath.empty() && rootPath.back() == '/')
        rootPath.remove_suffix(1);
    return std::string(rootPath);
}

std::string remotePathPrefix(std::string_view rootPath) {
    const auto root = normalizedRemoteRoot(rootPath);
    // For "/data" the prefix is "/data/"; for "/" or a blank root it is empty, so relative paths
    // name the default folder.
    return root.empty() ? std::string() : root + "/";
}

} // namespace tarnwick
