/*
 * Registers vault encrypt, decrypt and reencrypt. Each subcommand fills its own request from the
 * options. For encrypt and decrypt, runVault checks the paths, resolves the account and gets a
 * key, then converts the file with SecureFolderCrypto. A crypto error is logged with its raw text
 * and rethrown with a message about this file. Reencrypt resolves the account and key the same way
 * and hands them to reencryptAndWait. The key comes from a password on standard input, from the
 * key the account has stored, or from a password prompt.
 */
#include "cli/VaultCommands.h"

#include "cli/AccountResolution.h"
#include "cli/CommandSupport.h"
#include "cli/SecureFolderReencrypting.h"
#include "config/FPLog.h"
#include "securefolder/SecureFolderCrypto.h"
#include "securefolder/SecureFolderKeyManager.h"

#include <iostream>
#include <memory>

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

enum class Direction { encrypt, decrypt };

struct VaultRequest {
    Direction direction = Direction::decrypt;
    std::string account;
    bool passwordFromStandardInput = false;
    bool force = false;
    std::string input;
    std::string output;
};

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Runs before the account lookup and password prompt, so a path mistake never costs a password
// entry.
void checkPaths(const VaultRequest& request) {
    std::error_code error;
    // error swallows status failures, so an input whose status cannot be read counts as not a
    // regular file.
    if (!fs::is_regular_file(request.input, error))
        throw UsageError(quoted(request.input) + " is not a file that can be read.");
    if (fs::is_directory(request.output, error))
        throw UsageError(quoted(request.output) + " is a folder; name the output file.");
    // symlink_status does not follow links, so even a dangling symlink at OUTPUT counts as
    // existing.
    if (!request.force && fs::symlink_status(request.output, error).type() != fs::file_type::not_found)
        throw UsageError(quoted(request.output) + " exists already; add --force to replace it.");
}

SecureFolderKey keyFromPassword(const Account& account, bool fromStandardInput) {
    const std::string password =
        readPassword("Secure folder password for " + account.displayName + ": ", fromStandardInput);
    // An empty password is refused rather than passed to the key derivation.
    if (password.empty())
        throw UsageError("No secure folder password was given.");
    // The account identifier goes into the derivation alongside the password.
    return SecureFolderCrypto::deriveKey(password, account.id);
}

// A password given on standard input wins; otherwise the key the account keeps in the secret store;
// a password account without a remembered key asks for the password.
SecureFolderKey accountKey(const Account& account, bool passwordFromStandardInput) {
    // A password on standard input overrides any stored key.
    if (passwordFromStandardInput)
        return keyFromPassword(account, true);
    const SecureFolderKeyMode mode = account.config.secureFolderKeyMode;
    if (const auto stored = SecureFolderKeyManager::getKey(account.id, mode))
        return *stored;
    // Only a custom-password account falls back to prompting; in any other mode a missing key ends
    // with the Error below.
    if (mode == SecureFolderKeyMode::customPassword)
        return keyFromPassword(account, false);
    throw Error(kAppErrorDomain, 1,
                "No secure folder key of \"" + account.displayName +
                    "\" is stored on this computer; sync the account once, or use --password-stdin "
                    "if it uses a password.");
}

// Turns the format's errors into what the user needs to know about this file.
Error explained(const Error& error, const VaultRequest& request) {
    // The authentication check comes first. After it, any other error from the crypto domain is
    // reported as a too-short file, and errors from other domains pass through unchanged.
    if (isCipherAuthenticationFailure(error))
        return Error(kAppErrorDomain, 1,
                     quoted(request.input) +
                         " could not be decrypted: the key is wrong or the file is damaged.",
                     error);
    if (error.domain() == kSecureFolderCryptoErrorDomain)
        return Error(kAppErrorDomain, 1, quoted(request.input) + " is too short to be an encrypted file.",
                     error);
    return error;
}

void runVault(const VaultRequest& request) {
    checkPaths(request);
    const Account account = requireAccount(request.account);
    const SecureFolderKey key = accountKey(account, request.passwordFromStandardInput);
    const bool encrypting = request.direction == Direction::encrypt;
    try {
        if (encrypting)
            SecureFolderCrypto::encryptFile(request.input, request.output, key);
        else
            SecureFolderCrypto::decryptFile(request.input, request.output, key);
    } catch (const Error& error) {
        // Logs the raw error before it is replaced by the user-facing one, which keeps the
        // original as its cause.
        FPLog::write(std::string("[SecureFolder] vault ") + (encrypting ? "encrypt" : "decrypt") +
                     " failed path=" + quoted(request.input) + " error=" + error.describe());
        throw explained(error, request);
    }
    std::cout << (encrypting ? "Encrypted " : "Decrypted ") << quoted(request.input) << " to "
              << quoted(request.output) << ".\n";
}

void registerDirection(CLI::App& vault, Direction direction, const char* name, const char* description) {
    // A separate request per direction keeps the encrypt and decrypt options from sharing state;
    // the callback's copy of the pointer keeps it alive.
    auto request = std::make_shared<VaultRequest>();
    request->direction = direction;
    auto* command = vault.add_subcommand(name, description);
    command->add_option("--account", request->account,
                        "Account identifier or name (default: the account in use)");
    command->add_flag("--password-stdin", request->passwordFromStandardInput,
                      "Derive the key from a password read from standard input");
    command->add_flag("--force", request->force, "Replace OUTPUT when it exists");
    command->add_option("INPUT", request->input, "File to read")->required();
    command
        ->add_option("OUTPUT", request->output,
                     "File to write; it appears only when the whole file succeeded")
        ->required();
    command->callback([request] { runVault(*request); });
}

// Seals the server's copies of the secure folder again with the key in force, from the drive's files.
void reencryptWithKeyInForce(const std::string& accountName, bool passwordFromStandardInput) {
    const Account account = requireAccount(accountName);
    const SecureFolderKey key = accountKey(account, passwordFromStandardInput);
    // reencryptAndWait mounts the drive only for the account in use and passes that fact on.
    reencryptAndWait(account, account.config, key);
}

void registerReencrypt(CLI::App& vault) {
    // Local to this function; the shared pointer keeps the option targets alive for the callback.
    struct Request {
        std::string account;
        bool passwordFromStandardInput = false;
    };
    auto request = std::make_shared<Request>();
    auto* command = vault.add_subcommand(
        "reencrypt",
        "Encrypt the secure folder's files on the server again, from the drive, with the key in force");
    command->add_option("--account", request->account,
                        "Account identifier or name (default: the account in use; it must be in use)");
    command->add_flag("--password-stdin", request->passwordFromStandardInput,
                      "Derive the key from a password read from standard input");
    command->callback(
        [request] { reencryptWithKeyInForce(request->account, request->passwordFromStandardInput); });
}

} // namespace

void registerVaultCommands(CLI::App& app) {
    auto* vault = app.add_subcommand(
        "vault", "Encrypt, decrypt or re-encrypt files of the secure folder (\"@TarnVault\")");
    // Exactly one of encrypt, decrypt or reencrypt must follow vault.
    vault->require_subcommand(1);
    registerDirection(*vault, Direction::encrypt, "encrypt",
                      "Encrypt a plain file into the secure-folder format");
    registerDirection(*vault, Direction::decrypt, "decrypt",
                      "Decrypt a file taken from the server's \".@TarnVault\" folder");
    registerReencrypt(*vault);
}

} // namespace tarnwick::cli
