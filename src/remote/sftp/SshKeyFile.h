#pragma once

#include <filesystem>
#include <string>

namespace tarnwick {

// A private key read from where the user keeps it, checked as OpenSSH checks it before use.
struct PrivateKeyFile {
    std::filesystem::path path;
    // The file's text (OpenSSH or PEM format); wiped when the value goes.
    std::string text;
    // The key is sealed with a passphrase.
    bool encrypted = false;
    bool rsa = false;

    PrivateKeyFile() = default;
    PrivateKeyFile(const PrivateKeyFile&) = default;
    PrivateKeyFile& operator=(const PrivateKeyFile&) = default;
    ~PrivateKeyFile();
};

// Reads a private key file. Throws Error with what to do when the file is missing or unreadable, when
// the user's own key may be read by others (mode bits for group or others, refused as OpenSSH does),
// or when it holds no private key (a public key chosen by mistake, another format).
PrivateKeyFile readPrivateKeyFile(const std::filesystem::path& path);

// Whether a public key blob is an RSA key (with `anywhere`: whether it holds one, as an OpenSSH-format
// private key holds its public half).
bool isRsaPublicKeyBlob(const std::string& blob, bool anywhere = false);

// The public key blob of "<key>.pub" (the base64 field decoded), or empty when there is none.
std::string publicKeyBlobBeside(const std::filesystem::path& privateKey);

// The path as the user would write it: the home folder shown as "~".
std::string shownKeyPath(const std::filesystem::path& path);

// "~/…" made absolute with $HOME; other paths unchanged.
std::filesystem::path expandedHomePath(const std::string& path);

} // namespace tarnwick
