/*
 * Codes an account's server settings as JSON and back, and builds the text that identifies a
 * connection. Decoding goes field by field through small helpers that throw the same Error (code
 * 10) naming the field. A missing or null optional field takes a fixed fallback. A present field
 * of the wrong type, or with an unknown enumeration text, fails the whole record. Encoding leaves
 * out optional fields at their defaults, so decoding them gives back the same values.
 */
#include "config/AppGroupConfig.h"

#include "config/AppPaths.h"
#include "platform/Error.h"

#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

using nlohmann::json;

// Each decoding failure in this file ends here, so callers see one domain and code whichever field
// was wrong; only the text names that field.
[[noreturn]] void failDecoding(const std::string& why) {
    throw Error(kAppErrorDomain, 10, "The account record cannot be read: " + why + ".");
}

// A null value counts as absent, so optional fields written as null take their fallback.
const json* presentValue(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::string requiredString(const json& object, const char* key) {
    const auto found = object.find(key);
    // Unlike the optional helpers, this one rejects null as well.
    if (found == object.end() || !found->is_string())
        failDecoding(std::string("\"") + key + "\" must be a string");
    return found->get<std::string>();
}

std::string optionalString(const json& object, const char* key) {
    const json* value = presentValue(object, key);
    if (value == nullptr)
        return {};
    if (!value->is_string())
        failDecoding(std::string("\"") + key + "\" must be a string");
    return value->get<std::string>();
}

// Only JSON integers pass: 22.0 is refused even though it equals 22.
std::int64_t requiredInteger(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        failDecoding(std::string("\"") + key + "\" must be an integer");
    return found->get<std::int64_t>();
}

bool optionalBool(const json& object, const char* key, bool fallback) {
    const json* value = presentValue(object, key);
    if (value == nullptr)
        return fallback;
    if (!value->is_boolean())
        failDecoding(std::string("\"") + key + "\" must be a Boolean");
    return value->get<bool>();
}

// Keeps absence as none instead of choosing a value, so a capability never tested stays unknown.
std::optional<bool> unknownOrBool(const json& object, const char* key) {
    const json* value = presentValue(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_boolean())
        failDecoding(std::string("\"") + key + "\" must be a Boolean");
    return value->get<bool>();
}

// fromRaw is one of the FromRaw lookups; text it does not know is an error, never the fallback.
template <typename Enumeration>
Enumeration optionalEnumeration(const json& object, const char* key, Enumeration fallback,
                                std::optional<Enumeration> (*fromRaw)(std::string_view) noexcept) {
    const json* value = presentValue(object, key);
    if (value == nullptr)
        return fallback;
    if (!value->is_string())
        failDecoding(std::string("\"") + key + "\" must be a string");
    const auto decoded = fromRaw(value->get<std::string>());
    if (!decoded)
        failDecoding(std::string("\"") + key + "\" has an unknown value");
    return *decoded;
}

// Unknown capabilities are left out, which decodeRemoteCapabilities reads back as none.
void putUnlessUnknown(json& object, const char* key, const std::optional<bool>& value) {
    if (value)
        object[key] = *value;
}

} // namespace

std::string AppGroupConfig::connectionIdentityFingerprint() const {
    // For example, an SFTP password login to h:22 as u with password p, root "/", verification on
    // and explicit mode gives "sftp|h|22|u|p|/|true|explicit".
    return std::string(rawValue(protocolType)) + "|" + host + "|" + std::to_string(port) + "|" + username +
           "|" + password + "|" + rootPath + "|" + (verifyFTPSCertificate ? "true" : "false") + "|" +
           std::string(rawValue(ftpsMode)) + sshLoginIdentity();
}

// Empty for password logins straight to the server, so their fingerprint is what it always was.
std::string AppGroupConfig::sshLoginIdentity() const {
    // A key-file login with key "/k" and no jump host adds "|keyFile|/k|"; the trailing bar stands
    // for the empty jump host.
    if (sftpAuthMethod == SftpAuthMethod::password && sshJumpHost.empty())
        return {};
    return "|" + std::string(rawValue(sftpAuthMethod)) + "|" + sshKeyFile + "|" + sshJumpHost;
}

std::optional<std::filesystem::path> AppGroupConfig::applicationSupportContainerURL() noexcept {
    return AppPaths::applicationSupportBaseURL();
}

json encodeJSON(const RemoteCapabilities& capabilities) {
    json object = json::object();
    putUnlessUnknown(object, "sftpSSHExecSupported", capabilities.sftpSSHExecSupported);
    // The strategy is written even when unknown, because decoding requires it.
    object["ftpsListStrategy"] = rawValue(capabilities.ftpsListStrategy);
    putUnlessUnknown(object, "webdavQuotaSupported", capabilities.webdavQuotaSupported);
    putUnlessUnknown(object, "remoteDiskSpaceLikelySupported", capabilities.remoteDiskSpaceLikelySupported);
    return object;
}

json encodeJSON(const AppGroupConfig& config) {
    json object = {
        {"host", config.host},
        {"port", config.port},
        {"username", config.username},
        {"password", config.password},
        {"rootPath", config.rootPath},
        {"protocolType", rawValue(config.protocolType)},
        {"verifyFTPSCertificate", config.verifyFTPSCertificate},
        {"ftpsMode", rawValue(config.ftpsMode)},
        {"secureFolderEnabled", config.secureFolderEnabled},
        {"secureFolderKeyMode", rawValue(config.secureFolderKeyMode)},
        {"remoteCapabilities", encodeJSON(config.remoteCapabilities)},
        {"connectionTestCompleted", config.connectionTestCompleted},
    };
    // Absent keys decode to these same defaults, so writing them only when set loses nothing.
    if (config.lastModified)
        object["lastModified"] = *config.lastModified;
    if (config.sftpAuthMethod != SftpAuthMethod::password)
        object["sftpAuthMethod"] = rawValue(config.sftpAuthMethod);
    if (!config.sshKeyFile.empty())
        object["sshKeyFile"] = config.sshKeyFile;
    if (!config.sshJumpHost.empty())
        object["sshJumpHost"] = config.sshJumpHost;
    return object;
}

RemoteCapabilities decodeRemoteCapabilities(const json& object) {
    if (!object.is_object())
        failDecoding("\"remoteCapabilities\" must be an object");
    // Required whenever "remoteCapabilities" is present, matching encodeJSON, which always writes
    // it.
    const auto strategy = object.find("ftpsListStrategy");
    if (strategy == object.end() || !strategy->is_string())
        failDecoding("\"ftpsListStrategy\" is required");
    RemoteCapabilities capabilities;
    const auto decodedStrategy = ftpsListStrategyFromRaw(strategy->get<std::string>());
    if (!decodedStrategy)
        failDecoding("\"ftpsListStrategy\" has an unknown value");
    capabilities.ftpsListStrategy = *decodedStrategy;
    capabilities.sftpSSHExecSupported = unknownOrBool(object, "sftpSSHExecSupported");
    capabilities.webdavQuotaSupported = unknownOrBool(object, "webdavQuotaSupported");
    capabilities.remoteDiskSpaceLikelySupported = unknownOrBool(object, "remoteDiskSpaceLikelySupported");
    return capabilities;
}

AppGroupConfig decodeAppGroupConfig(const json& object) {
    if (!object.is_object())
        failDecoding("it is not an object");
    // Fields are read in this order, so the first bad one names the error.
    AppGroupConfig config;
    config.host = requiredString(object, "host");
    // Taken as any 64-bit integer.
    config.port = requiredInteger(object, "port");
    config.username = requiredString(object, "username");
    config.password = requiredString(object, "password");
    config.rootPath = requiredString(object, "rootPath");
    config.protocolType =
        optionalEnumeration(object, "protocolType", SyncProtocol::sftp, syncProtocolFromRaw);
    // A record without the key decodes as not verifying, although a new AppGroupConfig verifies.
    config.verifyFTPSCertificate = optionalBool(object, "verifyFTPSCertificate", false);
    config.ftpsMode = optionalEnumeration(object, "ftpsMode", FTPSMode::explicitTLS, ftpsModeFromRaw);
    // Integer or floating seconds are both accepted; null counts as absent.
    if (const json* date = presentValue(object, "lastModified")) {
        if (!date->is_number())
            failDecoding("\"lastModified\" must be a number");
        config.lastModified = date->get<double>();
    }
    config.secureFolderEnabled = optionalBool(object, "secureFolderEnabled", false);
    config.secureFolderKeyMode = optionalEnumeration(
        object, "secureFolderKeyMode", SecureFolderKeyMode::autoKeychain, secureFolderKeyModeFromRaw);
    // Without the object, capabilities keep their defaults: unknown strategy and every flag none.
    if (const json* capabilities = presentValue(object, "remoteCapabilities"))
        config.remoteCapabilities = decodeRemoteCapabilities(*capabilities);
    // Records written before the flag existed count as tested.
    config.connectionTestCompleted = optionalBool(object, "connectionTestCompleted", true);
    // Missing SSH fields mean a password login with no key file and no jump host.
    config.sftpAuthMethod =
        optionalEnumeration(object, "sftpAuthMethod", SftpAuthMethod::password, sftpAuthMethodFromRaw);
    config.sshKeyFile = optionalString(object, "sshKeyFile");
    config.sshJumpHost = optionalString(object, "sshJumpHost");
    return config;
}

} // namespace tarnwick
