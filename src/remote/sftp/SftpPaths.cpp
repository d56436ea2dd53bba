#include "remote/sftp/SftpPaths.h"

#include "platform/Uuid.h"

namespace tarnwick::sftp_paths {
namespace {

// Length of the UTF-8 sequence that starts with `lead`, or 0 when it cannot start one.
std::size_t sequenceLength(unsigned char lead) noexcept {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// The range of the second byte after `lead`: narrower than 80..BF where overlong forms, surrogates
// or code points above U+10FFFF would otherwise slip through.
bool secondByteFits(unsigned char lead, unsigned char second) noexcept {
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    default:
        return (second & 0xC0) == 0x80;
    }
}

bool isValidUtf8(std::string_view text) noexcept {
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        const auto length = sequenceLength(lead);
        if (length == 0 || index + length > text.size())
            return false;
        if (length > 1 && !secondByteFits(lead, static_cast<unsigned char>(text[index + 1])))
            return false;
        for (std::size_t next = 2; next < length; ++next) {
            if ((static_cast<unsigned char>(text[index + next]) & 0xC0) != 0x80)
                return false;
        }
        index += length;
    }
    return true;
}

} // namespace

std::string parentDirectory(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string child(std::string_view directory, std::string_view name) {
    if (directory.empty())
        return std::string(name);
    std::string path(directory);
    if (path.back() != '/')
        path += '/';
    return path.append(name);
}

bool isUsableEntryName(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return false;
    return isValidUtf8(name);
}

std::string serverTemporaryFile() {
    return "/tmp/trwk_" + Uuid::generate().text();
}

std::string siblingTemporaryFile(std::string_view path) {
    return child(parentDirectory(path), ".trwk-" + Uuid::generate().text() + ".part");
}

} // namespace tarnwick::sftp_paths
