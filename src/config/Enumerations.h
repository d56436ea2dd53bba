#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Each enumeration is stored and sent as its raw text; the order of the `all` arrays is the order in
// which pickers list them.

enum class SyncProtocol { sftp, ftps, webdav };
enum class FTPSMode { explicitTLS, implicitTLS };
enum class FTPSListStrategy { unknown, mlsd, nlst, list };
enum class SecureFolderKeyMode { autoKeychain, customPassword };
// How an SFTP account logs in: its password, a private key file, or the keys of the user's ssh-agent.
enum class SftpAuthMethod { password, keyFile, agent };

inline constexpr std::array kAllSyncProtocols = {SyncProtocol::sftp, SyncProtocol::ftps,
                                                 SyncProtocol::webdav};
inline constexpr std::array kAllFTPSModes = {FTPSMode::explicitTLS, FTPSMode::implicitTLS};
inline constexpr std::array kAllSecureFolderKeyModes = {SecureFolderKeyMode::autoKeychain,
                                                        SecureFolderKeyMode::customPassword};
inline constexpr std::array kAllSftpAuthMethods = {SftpAuthMethod::password, SftpAuthMethod::keyFile,
                                                   SftpAuthMethod::agent};

std::string_view rawValue(SyncProtocol value) noexcept;
std::string_view rawValue(FTPSMode value) noexcept;
std::string_view rawValue(FTPSListStrategy value) noexcept;
std::string_view rawValue(SecureFolderKeyMode value) noexcept;
std::string_view rawValue(SftpAuthMethod value) noexcept;

// None when the text is not one of the raw values (exact, case-sensitive).
std::optional<SyncProtocol> syncProtocolFromRaw(std::string_view text) noexcept;
std::optional<FTPSMode> ftpsModeFromRaw(std::string_view text) noexcept;
std::optional<FTPSListStrategy> ftpsListStrategyFromRaw(std::string_view text) noexcept;
std::optional<SecureFolderKeyMode> secureFolderKeyModeFromRaw(std::string_view text) noexcept;
std::optional<SftpAuthMethod> sftpAuthMethodFromRaw(std::string_view text) noexcept;

} // namespace tarnwick
