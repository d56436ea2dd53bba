#include "remote/sftp/ShellQuoting.h"

#include <algorithm>

namespace tarnwick {

std::string shellQuotePath(std::string_view path) {
    std::string quoted = "'";
    for (const char character : path) {
        if (character == '\'')
            quoted += "'\\''"; // close the quotes, an escaped apostrophe, reopen
        else
            quoted += character;
    }
    return quoted + "'";
}

bool needsSSHFallback(std::string_view path) noexcept {
    return std::any_of(path.begin(), path.end(),
                       [](char character) { return static_cast<unsigned char>(character) >= 0x80; });
}

} // namespace tarnwick
