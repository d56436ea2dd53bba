#include "remote/sftp/ShellQuoting.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

std::string bashQuotePath(std::string_view path) {
    std::string quoted = "$'";
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '\'' || character == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (byte >= 0x20 && byte <= 0x7E) {
            quoted += character;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            quoted += escaped;
        }
    }
    return quoted + "'";
}

bool needsSSHFallback(std::string_view path) noexcept {
    return std::any_of(path.begin(), path.end(),
                       [](char character) { return static_cast<unsigned char>(character) >= 0x80; });
}

} // namespace tarnwick
