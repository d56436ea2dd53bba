/*
 * Formats an account for the command-line tool in three shapes: JSON without the password, a
 * one-line summary and a multi-line block. Shared helpers build the connection address and the
 * SFTP login description, and optional capability flags read as yes, no or unknown.
 */
#include "cli/AccountPresentation.h"

#include <sstream>

namespace tarnwick::cli {
namespace {

std::string address(const AppGroupConfig& config) {
    std::string text = std::string(rawValue(config.protocolType)) + "://";
    if (!config.username.empty())
        text += config.username + "@";
    text += (config.host.empty() ? "(no host)" : config.host) + ":" + std::to_string(config.port);
    return text + (config.rootPath.starts_with("/") ? "" : " ") + config.rootPath;
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

std::string optionalFlag(const std::optional<bool>& value) {
    // An unset value reads "unknown", so an untested capability is not shown as no.
    return value ? (*value ? "yes" : "no") : "unknown";
}

std::string sshLogin(const AppGroupConfig& config) {
    // Key file with its path, the agent, or otherwise the password, plus the jump host when one is
    // set.
    std::string text = config.sftpAuthMethod == SftpAuthMethod::keyFile ? "key " + config.sshKeyFile
                       : config.sftpAuthMethod == SftpAuthMethod::agent ? "ssh-agent"
                                                                        : "password";
    return text + (config.sshJumpHost.empty() ? "" : ", through " + config.sshJumpHost);
}

} // namespace

nlohmann::json accountJson(const Account& account, bool isCurrent) {
    auto config = encodeJSON(account.config);
    // The password is removed from the encoded configuration and only whether one exists is
    // reported.
    config.erase("password");
    config["passwordSet"] = !account.config.password.empty();
    return {{"id", account.id.text()},
            {"displayName", account.displayName},
            {"current", isCurrent},
            {"config", config}};
}

std::string accountSummaryLine(const Account& account, bool isCurrent) {
    // Two leading spaces keep unmarked lines aligned with the "* " of the account in use.
    return std::string(isCurrent ? "* " : "  ") + account.displayName + "  " + address(account.config) +
           "  " + (account.config.connectionTestCompleted ? "tested" : "not tested") + "  " +
           account.id.text();
}

std::string accountDetails(const Account& account, bool isCurrent) {
    const auto& config = account.config;
    const auto& capabilities = config.remoteCapabilities;
    std::ostringstream text;
    // The labels are padded to one width so the values line up in a column.
    text << account.displayName << (isCurrent ? " (in use)" : "") << "\n"
         << "  id:                 " << account.id.text() << "\n"
         << "  protocol:           " << rawValue(config.protocolType) << "\n"
         << "  host:               " << config.host << "\n"
         << "  port:               " << config.port << "\n"
         << "  user:               " << config.username << "\n"
         << "  password:           " << (config.password.empty() ? "not set" : "set") << "\n"
         << "  root:               " << config.rootPath << "\n"
         << "  SSH login:          " << sshLogin(config) << "\n"
         << "  FTPS mode:          " << rawValue(config.ftpsMode) << "\n"
         << "  verify certificate: " << yesNo(config.verifyFTPSCertificate) << "\n"
         << "  secure folder:      " << (config.secureFolderEnabled ? "on" : "off") << " ("
         << rawValue(config.secureFolderKeyMode) << ")\n"
         << "  connection tested:  " << yesNo(config.connectionTestCompleted) << "\n"
         << "  capabilities:       ssh exec " << optionalFlag(capabilities.sftpSSHExecSupported)
         << ", FTP listing " << rawValue(capabilities.ftpsListStrategy) << ", WebDAV quota "
         << optionalFlag(capabilities.webdavQuotaSupported) << ", disk space "
         << optionalFlag(capabilities.remoteDiskSpaceLikelySupported) << "\n";
    return text.str();
}

} // namespace tarnwick::cli
