/*
 * Maps each configuration enumeration to the text stored in JSON and back, through one pair table
 * per type and two generic scans. The texts are what AppGroupConfig records hold, so renaming one
 * makes stored records that carry the old text fail to decode.
 */
#include "config/Enumerations.h"

#include <utility>

namespace tarnwick {
namespace {

// Finds the value for a text by exact, case-sensitive comparison; text not in the table gives
// none, which the decoders turn into an error.
template <typename Value, size_t Count>
std::optional<Value> lookup(const std::pair<Value, std::string_view> (&table)[Count], std::string_view text) {
    for (const auto& [value, raw] : table)
        if (raw == text)
            return value;
    return std::nullopt;
}

// The reverse scan; a value missing from the table gives an empty view, which would be written as
// an empty string.
template <typename Value, size_t Count>
std::string_view lookup(const std::pair<Value, std::string_view> (&table)[Count], Value wanted) {
    for (const auto& [value, raw] : table)
        if (value == wanted)
            return raw;
    return {};
}

const std::pair<SyncProtocol, std::string_view> kProtocols[] = {
    {SyncProtocol::sftp, "sftp"}, {SyncProtocol::ftps, "ftps"}, {SyncProtocol::webdav, "webdav"}};
// The stored texts are "explicit" and "implicit", not the enumerator names.
const std::pair<FTPSMode, std::string_view> kModes[] = {{FTPSMode::explicitTLS, "explicit"},
                                                        {FTPSMode::implicitTLS, "implicit"}};
// Here "unknown" is a real stored value, so a decoded strategy can be unknown, while the other
// tables have no such entry.
const std::pair<FTPSListStrategy, std::string_view> kStrategies[] = {{FTPSListStrategy::unknown, "unknown"},
                                                                     {FTPSListStrategy::mlsd, "mlsd"},
                                                                     {FTPSListStrategy::nlst, "nlst"},
                                                                     {FTPSListStrategy::list, "list"}};
const std::pair<SecureFolderKeyMode, std::string_view> kKeyModes[] = {
    {SecureFolderKeyMode::autoKeychain, "autoKeychain"},
    {SecureFolderKeyMode::customPassword, "customPassword"}};
const std::pair<SftpAuthMethod, std::string_view> kAuthMethods[] = {{SftpAuthMethod::password, "password"},
                                                                    {SftpAuthMethod::keyFile, "keyFile"},
                                                                    {SftpAuthMethod::agent, "agent"}};

} // namespace

std::string_view rawValue(SyncProtocol value) noexcept {
    return lookup(kProtocols, value);
}
std::string_view rawValue(FTPSMode value) noexcept {
    return lookup(kModes, value);
}
std::string_view rawValue(FTPSListStrategy value) noexcept {
    return lookup(kStrategies, value);
}
std::string_view rawValue(SecureFolderKeyMode value) noexcept {
    return lookup(kKeyModes, value);
}
std::string_view rawValue(SftpAuthMethod value) noexcept {
    return lookup(kAuthMethods, value);
}

// Each of these matches the signature optionalEnumeration expects, noexcept included.
std::optional<SyncProtocol> syncProtocolFromRaw(std::string_view text) noexcept {
    return lookup(kProtocols, text);
}
std::optional<FTPSMode> ftpsModeFromRaw(std::string_view text) noexcept {
    return lookup(kModes, text);
}
std::optional<FTPSListStrategy> ftpsListStrategyFromRaw(std::string_view text) noexcept {
    return lookup(kStrategies, text);
}
std::optional<SecureFolderKeyMode> secureFolderKeyModeFromRaw(std::string_view text) noexcept {
    return lookup(kKeyModes, text);
}

std::optional<SftpAuthMethod> sftpAuthMethodFromRaw(std::string_view text) noexcept {
    return lookup(kAuthMethods, text);
}

} // namespace tarnwick
