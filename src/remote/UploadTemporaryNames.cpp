/*
 * Builds and recognizes the hidden names of uploads. uploadTemporaryName joins a prefix, an
 * optional drive stamp and a fresh identifier. driveStamp takes that stamp from a drive identity.
 * uploadTemporaryStamp reads a name back, accepting only the exact stamped or unstamped shapes.
 */
#include "remote/UploadTemporaryNames.h"

#include "platform/Uuid.h"

#include <algorithm>

namespace tarnwick {
namespace {

constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kStampLength = 12;

bool isUpperHex(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The identifier as Uuid::text writes it: upper-case, hyphenated 8-4-4-4-12.
bool isIdentifierText(std::string_view text) noexcept {
    if (text.size() != 36)
        return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool hyphen = index == 8 || index == 13 || index == 18 || index == 23;
        // Each non-hyphen position is checked as a one-character hex string, so lower-case hex
        // digits fail.
        if (hyphen ? text[index] != '-' : !isUpperHex(text.substr(index, 1)))
            return false;
    }
    return true;
}

} // namespace

std::string uploadTemporaryName(std::string_view prefix, std::string_view stamp) {
    std::string name(prefix);
    if (!stamp.empty())
        name.append(stamp).push_back('-');
    return name.append(Uuid::generate().text()).append(kSuffix);
}

std::string driveStamp(std::string_view driveIdentity) {
    std::string stamp;
    // Hyphens are skipped and a–f raised to upper case, so an identity starting "ab-12"
    // contributes "AB12"; collection stops at 12 characters.
    for (const char c : driveIdentity) {
        if (stamp.size() == kStampLength)
            break;
        if (c != '-')
            stamp.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    // Fewer than 12 characters, or any non-hex one, gives an empty stamp, which makes
    // uploadTemporaryName write the unstamped form.
    return stamp.size() == kStampLength && isUpperHex(stamp) ? stamp : std::string();
}

std::optional<std::string> uploadTemporaryStamp(std::string_view name) noexcept {
    if (name.starts_with(kFileTemporaryPrefix))
        name.remove_prefix(kFileTemporaryPrefix.size());
    else if (name.starts_with(kWebDAVTemporaryPrefix))
        name.remove_prefix(kWebDAVTemporaryPrefix.size());
    else
        return std::nullopt;
    if (!name.ends_with(kSuffix))
        return std::nullopt;
    name.remove_suffix(kSuffix.size());
    if (isIdentifierText(name))
        return std::string();
    // Stamped shape: 12 stamp digits, one hyphen and the 36-character identifier, 49 characters in
    // all.
    if (name.size() == kStampLength + 1 + 36 && isUpperHex(name.substr(0, kStampLength)) &&
        name[kStampLength] == '-' && isIdentifierText(name.substr(kStampLength + 1)))
        return std::string(name.substr(0, kStampLength));
    return std::nullopt;
}

} // namespace tarnwick
