#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The account's root as runs and journals use it: surrounding white space and newlines removed, then
// one trailing "/" removed; "/" becomes the empty text (the server's default folder).
std::string normalizedRemoteRoot(std::string_view rootPath);

// What goes in front of a relative path to make a remote path: empty for the default folder,
// otherwise the normalised root followed by "/".
std::string remotePathPrefix(std::string_view rootPath);

} // namespace tarnwick
