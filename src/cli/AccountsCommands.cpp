/*
 * Registers the accounts subcommands with CLI11 and carries each out against the shared
 * application services. Option values are bound into heap-held holders that the callbacks share,
 * because the callbacks run after registration returns, once parsing is done. The set command is
 * the involved path: edits are validated into a copy of the configuration, passwords come from
 * standard input or a prompt, a secure-folder key change is re-encrypted on the server first, and
 * only then are the keys stored and the account saved.
 */
#include "cli/AccountsCommands.h"

#include "app/SecureFolderKeyChange.h"
#include "cli/AccountPresentation.h"
#include "cli/AccountResolution.h"
#include "cli/CliServices.h"
#include "cli/CommandSupport.h"
#include "cli/SecureFolderReencrypting.h"
#include "remote/sftp/SshKeyFile.h"
#include "remote/sftp/SshKeyPassphrases.h"

#include <charconv>
#include <iostream>
#include <memory>

namespace tarnwick::cli {
namespace {

AccountOperations& operations() {
    return applicationServices().accountOperations();
}

bool isCurrent(const Account& account) {
    // Compares with the current account identifier, fetched again on each call.
    return applicationServices().accounts().currentAccountId() == account.id;
}

void listAccounts(bool json) {
    const auto& accounts = applicationServices().accounts().accounts();
    // JSON output is always an array, empty when there are no accounts; the text form prints a
    // hint instead.
    if (json) {
        auto array = nlohmann::json::array();
        for (const auto& account : accounts)
            array.push_back(accountJson(account, isCurrent(account)));
        printJson(array);
        return;
    }
    if (accounts.empty())
        std::cout << "No accounts. Add one with \"tarnwick-cli accounts add\".\n";
    for (const auto& account : accounts)
        std::cout << accountSummaryLine(account, isCurrent(account)) << "\n";
}

void showAccount(const std::string& name, bool json) {
    // An empty name resolves to the account in use.
    const auto account = requireAccount(name);
    if (json)
        printJson(accountJson(account, isCurrent(account)));
    else
        std::cout << accountDetails(account, isCurrent(account));
}

void addAccount(const std::string& name) {
    // The name is passed as given, empty when --name was not used.
    const auto account = operations().add(name);
    std::cout << "Added \"" << account.displayName << "\" (" << account.id.text() << ").\n";
}

// What `accounts set` may change; each field is applied only when given.
struct AccountEdits {
    std::string account;
    std::optional<std::string> name, protocol, host, port, user, root, ftpsMode, verifyCertificate,
        secureFolder, keyMode;
    bool passwordFromStandardInput = false;
    bool promptForPassword = false;
    bool vaultPasswordFromStandardInput = false;
    bool promptForVaultPassword = false;
    bool yes = false;
    // SFTP login: a key file (with its passphrase from standard input), the agent, the password again,
    // and a jump host ("" = none).
    std::optional<std::string> sshKey, sshJump;
    bool sshKeyPassphraseFromStandardInput = false;
    bool sshAgent = false;
    bool sshPassword = false;
};

template <typename Value>
Value parseChoice(const std::optional<Value> parsed, const std::string& text, const std::string& what) {
    if (!parsed)
        throw UsageError("Unknown " + what + " \"" + text + "\".");
    return *parsed;
}

std::int64_t parsePort(const std::string& text) {
    std::int64_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars must consume the whole text, so "22a", an empty string and " 22" are rejected, as
    // are 0, -5 and 70000.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        throw UsageError("The port must be a number from 1 to 65535, not \"" + text + "\".");
    return port;
}

bool parseSwitch(const std::string& text, const char* on, const char* off, const std::string& what) {
    // An exact, case-sensitive match, so "Yes" is rejected.
    if (text == on)
        return true;
    if (text == off)
        return false;
    throw UsageError("The " + what + " must be \"" + on + "\" or \"" + off + "\", not \"" + text + "\".");
}

// Anything other than the two words gives none, which parseChoice reports.
std::optional<SecureFolderKeyMode> keyModeFromOption(std::string_view text) {
    if (text == "auto")
        return SecureFolderKeyMode::autoKeychain;
    if (text == "password")
        return SecureFolderKeyMode::customPassword;
    return std::nullopt;
}

// The key file as the account keeps it: its absolute path, checked now so a typing error shows at once.
std::string checkedKeyFile(const std::string& given) {
    if (given.empty())
        throw UsageError("Name the private key file after --ssh-key.");
    // A relative path is made absolute against the working directory now, because the account
    // keeps the path for later runs.
    const auto path = std::filesystem::absolute(given).lexically_normal();
    try {
        // The file is read only as a check; a read failure becomes a usage error with the same
        // message.
        readPrivateKeyFile(path);
    } catch (const Error& error) {
        throw UsageError(error.message());
    }
    return path.string();
}

AppGroupConfig editedSshLogin(AppGroupConfig config, const AccountEdits& edits) {
    // At most one login method may be named, and the key passphrase needs a key.
    if (int(edits.sshKey.has_value()) + int(edits.sshAgent) + int(edits.sshPassword) > 1)
        throw UsageError("Choose one of --ssh-key, --ssh-agent and --ssh-password.");
    if (edits.sshKeyPassphraseFromStandardInput && !edits.sshKey)
        throw UsageError("--ssh-key-passphrase-stdin goes with --ssh-key FILE.");
    if (edits.sshKey) {
        config.sftpAuthMethod = SftpAuthMethod::keyFile;
        config.sshKeyFile = checkedKeyFile(*edits.sshKey);
    }
    if (edits.sshAgent)
        config.sftpAuthMethod = SftpAuthMethod::agent;
    if (edits.sshPassword)
        config.sftpAuthMethod = SftpAuthMethod::password;
    // An empty --ssh-jump clears the jump host; when the option is absent the host stays.
    if (edits.sshJump)
        config.sshJumpHost = *edits.sshJump;
    return config;
}

// Applies the edits to a copy of the configuration; throws UsageError before anything is written.
AppGroupConfig editedConfiguration(AppGroupConfig config, const AccountEdits& edits) {
    // Validation can throw midway, but config is a copy, so a throw leaves the stored account
    // unchanged.
    if (edits.protocol)
        config.protocolType = parseChoice(syncProtocolFromRaw(*edits.protocol), *edits.protocol, "protocol");
    if (edits.host)
        config.host = *edits.host;
    if (edits.port)
        config.port = parsePort(*edits.port);
    if (edits.user)
        config.username = *edits.user;
    if (edits.root)
        config.rootPath = *edits.root;
    if (edits.ftpsMode)
        config.ftpsMode = parseChoice(ftpsModeFromRaw(*edits.ftpsMode), *edits.ftpsMode, "FTPS mode");
    if (edits.verifyCertificate)
        config.verifyFTPSCertificate =
            parseSwitch(*edits.verifyCertificate, "yes", "no", "certificate check");
    if (edits.secureFolder)
        config.secureFolderEnabled = parseSwitch(*edits.secureFolder, "on", "off", "secure folder switch");
    if (edits.keyMode)
        config.secureFolderKeyMode =
            parseChoice(keyModeFromOption(*edits.keyMode), *edits.keyMode, "key mode");
    return editedSshLogin(std::move(config), edits);
}

std::string newVaultPassword(const Account& account, const AccountEdits& edits) {
    // Empty when no new secure-folder password was asked for; an empty answer to an actual request
    // is an error.
    if (!edits.vaultPasswordFromStandardInput && !edits.promptForVaultPassword)
        return {};
    auto password = readPassword("Secure folder password for " + account.displayName + ": ",
                                 edits.vaultPasswordFromStandardInput);
    if (password.empty())
        throw UsageError("Enter a password for Secure Folder");
    return password;
}

// When the edit seals the secure folder under another key, the server's files are re-encrypted first
// (after the user agrees); nothing is saved when that fails.
void reencryptBeforeSaving(const Account& account, const AppGroupConfig& config,
                           const std::string& vaultPassword, bool yes) {
    const SecureFolderKeyChange::KeyEdit edit{config, vaultPassword};
    // The first check runs without the mounted drive; only when it finds a reason is the drive
    // looked up and the check repeated, and the second answer decides.
    if (!SecureFolderKeyChange::reencryptionNeeded(account, edit, std::nullopt))
        return;
    const auto reason = SecureFolderKeyChange::reencryptionNeeded(account, edit, mountedDriveOf(account));
    if (!reason)
        return;
    const bool toAuto = *reason == KeyChangeReason::switchToAuto;
    // Without --yes the user must confirm; a refusal throws before any key or account is written.
    if (!yes &&
        !confirmed(toAuto ? "Switch to Auto (keyring)? All files in @TarnVault are re-encrypted with the "
                            "new key and then the account is saved."
                          : "Change Secure Folder key? All files in @TarnVault are re-encrypted with the "
                            "new password and then the account is saved."))
        throw UsageError(
            "Nothing was saved: the secure folder's key change needs re-encryption; confirm it or "
            "add --yes.");
    const auto key = SecureFolderKeyChange::newKey(*reason, account.id, vaultPassword);
    // With no new key the command stops with an application error before any file is re-encrypted.
    if (!key)
        throw Error(kAppErrorDomain, 1, SecureFolderKeyChange::kCouldNotGetNewKey);
    // Waits for the server's files to be re-encrypted; if this throws, the save in setAccount
    // never runs.
    reencryptAndWait(account, config, *key);
}

void setAccount(const AccountEdits& edits) {
    const auto account = requireAccount(edits.account);
    auto config = editedConfiguration(account.config, edits);
    // The login password is read first, matching the order of the standard-input lines.
    if (edits.passwordFromStandardInput || edits.promptForPassword)
        config.password =
            readPassword("Password for " + account.displayName + ": ", edits.passwordFromStandardInput);
    // The lines of standard input come in the order of the options' help: password, key passphrase,
    // secure folder password.
    std::optional<std::string> keyPassphrase;
    if (edits.sshKeyPassphraseFromStandardInput)
        keyPassphrase = readPassword("Passphrase of " + config.sshKeyFile + ": ", true);
    const auto vaultPassword = newVaultPassword(account, edits);
    // Re-encryption comes before the key passphrase, the keys and the account are written, so a
    // refusal or failure leaves all of them as they were.
    reencryptBeforeSaving(account, config, vaultPassword, edits.yes);
    if (keyPassphrase)
        saveKeyPassphrase(config.sshKeyFile, *keyPassphrase);
    const auto warning = SecureFolderKeyChange::storeKeysForSave(account.id, config, vaultPassword, true);
    const auto saved = operations().save(account.id, config, edits.name);
    // A warning from storing the keys replaces the saved message; the test reminder is appended in
    // both cases.
    std::cout << (warning ? *warning : "Saved \"" + saved.displayName + "\".")
              << (saved.config.connectionTestCompleted ? "" : " Test the connection before syncing.") << "\n";
}

void useAccount(const std::string& name) {
    const auto account = requireAccount(name);
    operations().use(account.id);
    std::cout << "Now using \"" << account.displayName << "\".\n";
}

void removeAccount(const std::string& name) {
    const auto account = requireAccount(name);
    operations().remove(account.id);
    std::cout << "Removed \"" << account.displayName << "\".\n";
}

void registerSet(CLI::App& accounts) {
    // Held by shared_ptr so the bound fields outlive registerSet and are still valid when the
    // callback runs after parsing.
    auto edits = std::make_shared<AccountEdits>();
    auto* set = accounts.add_subcommand("set", "Change an account's connection settings");
    set->add_option("account", edits->account, "Account identifier or name (default: the account in use)");
    set->add_option("--name", edits->name, "Display name");
    set->add_option("--protocol", edits->protocol, "sftp, ftps or webdav");
    set->add_option("--host", edits->host, "Server host name or address");
    set->add_option("--port", edits->port, "TCP port (1-65535)");
    set->add_option("--user", edits->user, "Login name");
    set->add_flag("--password-stdin", edits->passwordFromStandardInput,
                  "Read the password from standard input");
    set->add_flag("--password", edits->promptForPassword, "Ask for the password without echo");
    set->add_option("--root", edits->root, "Remote folder that is the root of the drive");
    set->add_option("--ftps-mode", edits->ftpsMode, "explicit or implicit");
    set->add_option("--verify-cert", edits->verifyCertificate, "yes or no: verify the FTPS certificate");
    set->add_option("--secure-folder", edits->secureFolder, "on or off");
    set->add_option("--key-mode", edits->keyMode, "auto (key kept in the keyring) or password");
    set->add_flag(
        "--vault-password-stdin", edits->vaultPasswordFromStandardInput,
        "Read the secure folder's new password from standard input (after --password-stdin's line)");
    set->add_flag("--vault-password", edits->promptForVaultPassword,
                  "Ask for the secure folder's new password without echo");
    set->add_flag("--yes", edits->yes, "Re-encrypt the secure folder for a key change without asking");
    set->add_option("--ssh-key", edits->sshKey,
                    "SFTP: log in with this private key file (OpenSSH or PEM; its path is kept, not a copy)");
    set->add_flag("--ssh-key-passphrase-stdin", edits->sshKeyPassphraseFromStandardInput,
                  "Read the key's passphrase from standard input (after --password-stdin's line); it is "
                  "kept in the keyring");
    set->add_flag("--ssh-agent", edits->sshAgent, "SFTP: log in with the keys of the running ssh-agent");
    set->add_flag("--ssh-password", edits->sshPassword, "SFTP: log in with the password again");
    set->add_option("--ssh-jump", edits->sshJump,
                    "SFTP: connect through this jump host, [user@]host[:port] (\"\" for none)");
    // The callback keeps its own copy of the shared_ptr, which keeps the edits alive.
    set->callback([edits] { setAccount(*edits); });
}

} // namespace

void registerAccountsCommands(CLI::App& app) {
    auto* accounts = app.add_subcommand("accounts", "List and edit the accounts");
    // Exactly one subcommand must follow accounts.
    accounts->require_subcommand(1);

    // One JSON flag and one name are shared by list, show, add, use and remove; only one of them
    // runs per invocation, so the values never mix.
    auto json = std::make_shared<bool>(false);
    auto name = std::make_shared<std::string>();

    auto* list = accounts->add_subcommand("list", "List the accounts; * marks the one in use");
    list->add_flag("--json", *json, "Print JSON");
    list->callback([json] { listAccounts(*json); });

    auto* show = accounts->add_subcommand("show", "Show one account");
    show->add_option("account", *name, "Account identifier or name (default: the account in use)");
    show->add_flag("--json", *json, "Print JSON");
    show->callback([name, json] { showAccount(*name, *json); });

    auto* add = accounts->add_subcommand("add", "Add an account");
    add->add_option("--name", *name, "Display name (default: the next free \"Account N\")");
    add->callback([name] { addAccount(*name); });

    registerSet(*accounts);

    auto* use = accounts->add_subcommand("use", "Put an account in use");
    // required() makes CLI11 reject use and remove without an account, unlike show, which falls
    // back to the account in use.
    use->add_option("account", *name, "Account identifier or name")->required();
    use->callback([name] { useAccount(*name); });

    auto* remove = accounts->add_subcommand("remove", "Remove an account and its secure-folder keys");
    remove->add_option("account", *name, "Account identifier or name")->required();
    remove->callback([name] { removeAccount(*name); });
}

} // namespace tarnwick::cli
