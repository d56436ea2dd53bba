/*
 * Decides whether an SSH server's host key is trusted, using two known_hosts files: the
 * application's own, which is read strictly and is the only one ever written, and the user's
 * OpenSSH file, which is read leniently. Before the handshake, `preferKnownHostKeyTypes` reorders
 * the host-key methods so that the types either file already records for the host are offered
 * first. After the handshake, `verifyHostKey` checks the offered key against the own file and then
 * the user file. It either accepts the key, refuses a changed key, or records the key in the own
 * file by rewriting that file whole. Fingerprints are given in OpenSSH's "SHA256:" form, led by
 * the key type.
 */
#include "remote/sftp/HostKeyTrust.h"

#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "platform/AtomicFile.h"
#include "remote/sftp/SftpErrors.h"
#include "remote/sftp/SshKeyFile.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <libssh2.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <vector>

namespace tarnwick {
namespace {

// Lets `KnownHosts` own a libssh2 collection and free it however the scope is left, including by a
// throw.
struct KnownHostsDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const noexcept { libssh2_knownhost_free(hosts); }
};
using KnownHosts = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter>;

// An unhashed host name with raw key bytes, which is how the offered key arrives. A key type is
// OR-ed in when adding or checking.
constexpr int kPlainRaw = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;

int knownHostKeyType(int hostKeyType) {
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// The type as `ssh-keygen -l` prints it in parentheses.
std::string keyTypeName(int knownHostType) {
    // The mask drops the host and key encoding bits that a recorded entry's typemask also carries.
    switch (knownHostType & LIBSSH2_KNOWNHOST_KEY_MASK) {
    case LIBSSH2_KNOWNHOST_KEY_SSHRSA:
        return "RSA";
    case LIBSSH2_KNOWNHOST_KEY_SSHDSS:
        return "DSA";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_256:
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_384:
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_521:
        return "ECDSA";
    case LIBSSH2_KNOWNHOST_KEY_ED25519:
        return "ED25519";
    default:
        return "unknown";
    }
}

// The known-hosts key type a host-key method name stands for.
int knownHostKeyTypeOfMethod(const std::string& method) {
    if (method == "ssh-ed25519")
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    if (method == "ecdsa-sha2-nistp256")
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    if (method == "ecdsa-sha2-nistp384")
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    if (method == "ecdsa-sha2-nistp521")
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    // The three RSA signature methods all use the same ssh-rsa key, so they map to one known-hosts
    // type.
    if (method == "ssh-rsa" || method == "rsa-sha2-256" || method == "rsa-sha2-512")
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    if (method == "ssh-dss")
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
}

// "SHA256:" and the unpadded base64 of the blob's SHA-256, as OpenSSH prints fingerprints.
std::string sha256Fingerprint(const unsigned char* digest) {
    // A 32-byte digest encodes to 44 characters plus the terminating NUL that EVP_EncodeBlock
    // writes, so 48 bytes is enough. The encoding ends in one "=", which the loop strips, leaving
    // 43 characters.
    std::array<unsigned char, 48> text{};
    const int length = EVP_EncodeBlock(text.data(), digest, SHA256_DIGEST_LENGTH);
    std::string encoded(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    return "SHA256:" + encoded;
}

// The fingerprint of a recorded entry, whose key is the base64 of the blob.
std::string entryFingerprint(const libssh2_knownhost* entry) {
    std::string base64 = entry->key != nullptr ? entry->key : "";
    // EVP_DecodeBlock counts padding as decoded zero bytes, so the loop below takes one byte off
    // per trailing "=". For example, a 68-character key ending in one "=" decodes to 51 bytes, of
    // which 50 are hashed.
    std::vector<unsigned char> blob(base64.size() / 4 * 3 + 3);
    int length = EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                 static_cast<int>(base64.size()));
    if (length < 0)
        return "an unreadable key";
    for (auto it = base64.rbegin(); it != base64.rend() && *it == '=' && length > 0; ++it)
        --length;
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(blob.data(), static_cast<std::size_t>(length), digest.data());
    return keyTypeName(entry->typemask) + " " + sha256Fingerprint(digest.data());
}

// OpenSSH's spelling of a host in known_hosts: the bare name for port 22, "[name]:port" otherwise. The
// checks name the host this way with no port of their own, so an entry for port 22 never speaks for
// another port (libssh2 would fall back to the bare name).
std::string knownHostName(const std::string& host, std::int64_t port) {
    // For example, host "srv" on port 2222 becomes "[srv]:2222".
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

KnownHosts newKnownHosts(LIBSSH2_SESSION* session) {
    KnownHosts hosts(libssh2_knownhost_init(session));
    if (!hosts)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_ALLOC, "Could not check the host key.");
    return hosts;
}

// A missing file counts as empty. A file that exists but fails to parse as a whole throws, so no
// key is trusted from part of it.
void loadOwnKnownHosts(LIBSSH2_KNOWNHOSTS* hosts, const std::filesystem::path& file) {
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        return;
    if (libssh2_knownhost_readfile(hosts, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
        throw sftp_errors::knownHostsUnusable(file, "it is not in the OpenSSH known_hosts format.");
}

// The user's file is OpenSSH's own: lines libssh2 cannot read (markers such as @cert-authority, key
// types it does not know) are passed over instead of making the whole file unusable.
void loadUserKnownHosts(LIBSSH2_KNOWNHOSTS* hosts, const std::filesystem::path& file) {
    // A file that cannot be opened simply yields no entries. Lines that libssh2_knownhost_readline
    // refuses are ignored one by one. getline drops each newline, and it is put back before the
    // line is handed over.
    std::ifstream input(file);
    std::string line;
    while (std::getline(input, line)) {
        if (line.empty() || line.front() == '@' || line.front() == '#')
            continue;
        line += '\n';
        libssh2_knownhost_readline(hosts, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
}

// Walks the entries in order, each call to libssh2_knownhost_get taking the previous entry, and
// writes each as one OpenSSH line. A line that cannot be written, such as one not fitting 8192
// bytes, throws with libssh2's last error message, so no partial text is returned.
std::string knownHostsText(LIBSSH2_SESSION* session, LIBSSH2_KNOWNHOSTS* hosts) {
    std::string text;
    std::array<char, 8192> line{};
    libssh2_knownhost* previous = nullptr;
    libssh2_knownhost* entry = nullptr;
    while (libssh2_knownhost_get(hosts, &entry, previous) == 0) {
        std::size_t length = 0;
        if (libssh2_knownhost_writeline(hosts, entry, line.data(), line.size(), &length,
                                        LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
            char* message = nullptr;
            libssh2_session_last_error(session, &message, nullptr, 0);
            throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_KNOWN_HOSTS, message);
        }
        text.append(line.data(), length);
        previous = entry;
    }
    return text;
}

struct OfferedKey {
    // Points into memory held by the session, so it is only good while the session lives.
    const char* data = nullptr;
    std::size_t length = 0;
    int type = 0; // known-hosts key type
};

OfferedKey offeredKey(LIBSSH2_SESSION* session) {
    OfferedKey key;
    int hostKeyType = 0;
    key.data = libssh2_session_hostkey(session, &key.length, &hostKeyType);
    if (key.data == nullptr)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_HOSTKEY_INIT, "The server sent no host key.");
    key.type = knownHostKeyType(hostKeyType);
    return key;
}

// Removes every entry of the host, whatever its key.
void forgetHost(LIBSSH2_KNOWNHOSTS* hosts, const std::string& host, std::int64_t port) {
    // A one-byte placeholder key "-" with no type bits mismatches every entry recorded under the
    // name, and libssh2 returns that entry, which is deleted. The loop repeats until the check no
    // longer mismatches or a deletion fails.
    libssh2_knownhost* entry = nullptr;
    while (libssh2_knownhost_checkp(hosts, knownHostName(host, port).c_str(), -1, "-", 1, kPlainRaw,
                                    &entry) == LIBSSH2_KNOWNHOST_CHECK_MISMATCH &&
           entry != nullptr) {
        if (libssh2_knownhost_del(hosts, entry) != 0)
            break;
        entry = nullptr;
    }
}

void recordHostKey(LIBSSH2_SESSION* session, LIBSSH2_KNOWNHOSTS* hosts, const std::string& name,
                   const OfferedKey& key, const std::filesystem::path& file) {
    // Added with no salt and no comment. The whole collection is then rewritten into the file with
    // mode 0600, so entries for other hosts are kept.
    if (libssh2_knownhost_addc(hosts, name.c_str(), nullptr, key.data, key.length, nullptr, 0,
                               kPlainRaw | key.type, nullptr) != 0)
        throw sftp_errors::knownHostsUnusable(file, "the key could not be added.");
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    writeFileAtomically(file, knownHostsText(session, hosts), 0600);
}

struct CheckResult {
    int outcome = LIBSSH2_KNOWNHOST_CHECK_NOTFOUND;
    std::string recordedFingerprint; // of the entry that differs
};

CheckResult check(LIBSSH2_KNOWNHOSTS* hosts, const std::string& host, std::int64_t port,
                  const OfferedKey& key, int keyTypeMask) {
    libssh2_knownhost* entry = nullptr;
    CheckResult result;
    result.outcome = libssh2_knownhost_checkp(hosts, knownHostName(host, port).c_str(), -1, key.data,
                                              key.length, kPlainRaw | keyTypeMask, &entry);
    // A recorded fingerprint is only taken for a mismatch, which is the case the change message
    // shows.
    if (result.outcome == LIBSSH2_KNOWNHOST_CHECK_MISMATCH && entry != nullptr)
        result.recordedFingerprint = entryFingerprint(entry);
    return result;
}

} // namespace

// Every step's Error is swallowed, leaving the session's preferences unchanged. For example, if
// ssh-ed25519, ecdsa-sha2-nistp256 and ssh-rsa are supported and only an RSA key is recorded, the
// order becomes "ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256". When nothing is recorded, no preference
// is set at all.
void preferKnownHostKeyTypes(LIBSSH2_SESSION* session, const std::string& host, std::int64_t port,
                             const HostKeyFiles& files) noexcept {
    try {
        auto hosts = newKnownHosts(session);
        loadOwnKnownHosts(hosts.get(), files.own);
        if (files.user)
            loadUserKnownHosts(hosts.get(), *files.user);
        const char** methods = nullptr;
        const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &methods);
        if (count <= 0)
            return;
        std::string known, others;
        for (int index = 0; index < count; ++index) {
            const std::string method = methods[index];
            const int type = knownHostKeyTypeOfMethod(method);
            // A placeholder key differs from every recorded one: a mismatch means the type is known.
            const bool recorded =
                type != LIBSSH2_KNOWNHOST_KEY_UNKNOWN &&
                libssh2_knownhost_checkp(hosts.get(), knownHostName(host, port).c_str(), -1, "-", 1,
                                         kPlainRaw | type, nullptr) == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
            auto& list = recorded ? known : others;
            list += (list.empty() ? "" : ",") + method;
        }
        libssh2_free(session, methods);
        if (!known.empty())
            libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY,
                                        (known + (others.empty() ? "" : "," + others)).c_str());
    } catch (const Error&) {
        // The check after the handshake reports what is wrong with the files.
    }
}

// libssh2_hostkey_hash can return null. The SHA-256 of the key blob is then computed here, which
// gives the same fingerprint.
std::string hostKeyFingerprint(LIBSSH2_SESSION* session) {
    const auto key = offeredKey(session);
    const auto* digest =
        reinterpret_cast<const unsigned char*>(libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256));
    if (digest == nullptr) {
        std::array<unsigned char, SHA256_DIGEST_LENGTH> computed{};
        SHA256(reinterpret_cast<const unsigned char*>(key.data), key.length, computed.data());
        return keyTypeName(key.type) + " " + sha256Fingerprint(computed.data());
    }
    return keyTypeName(key.type) + " " + sha256Fingerprint(digest);
}

// The files are checked in separate collections, so a match in either one is enough and each
// mismatch keeps its own recorded fingerprint. A match in the user file is reported but not copied
// into the own file.
std::string verifyHostKey(LIBSSH2_SESSION* session, const std::string& host, std::int64_t port,
                          const HostKeyFiles& files, ChangedHostKey changed) {
    const auto key = offeredKey(session);
    const auto fingerprint = hostKeyFingerprint(session);
    const auto name = knownHostName(host, port);
    auto own = newKnownHosts(session);
    loadOwnKnownHosts(own.get(), files.own);
    // A key type of 0 compares the key with every key a file records for the host, whatever its type,
    // so a server cannot pass the check by offering a key of another type.
    const auto ownCheck = check(own.get(), host, port, key, 0);
    if (ownCheck.outcome == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return "The server's host key " + fingerprint + " is the one recorded on first use.";
    CheckResult userCheck;
    if (files.user) {
        auto user = newKnownHosts(session);
        loadUserKnownHosts(user.get(), *files.user);
        // As in the own file, a key of any type recorded for the host objects to a key it is not.
        userCheck = check(user.get(), host, port, key, 0);
        if (userCheck.outcome == LIBSSH2_KNOWNHOST_CHECK_MATCH)
            return "The server's host key " + fingerprint + " is trusted by " + shownKeyPath(*files.user) +
                   ".";
    }
    const bool differs = ownCheck.outcome == LIBSSH2_KNOWNHOST_CHECK_MISMATCH ||
                         userCheck.outcome == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
    // Here the own file's check failed outright rather than finding or mismatching a key, and no
    // file shows a different key, so the key is neither trusted nor recorded.
    if (ownCheck.outcome != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && !differs)
        throw sftp_errors::knownHostsUnusable(files.own, "the host key could not be checked.");
    if (differs && changed == ChangedHostKey::refuse) {
        // When both files disagree, the own file's recorded key is the one reported.
        const auto& recorded = ownCheck.recordedFingerprint.empty() ? userCheck.recordedFingerprint
                                                                    : ownCheck.recordedFingerprint;
        throw sftp_errors::hostKeyChanged(host, port, recorded, fingerprint);
    }
    // Reached for a host with no recorded key, or for a changed key the caller accepts. Every old
    // entry for the host goes, so exactly one key stays recorded for it.
    forgetHost(own.get(), host, port);
    recordHostKey(session, own.get(), name, key, files.own);
    if (differs) {
        FPLog::write("SFTP host key of " + name + " replaced by the user's choice: now " + fingerprint);
        return "The server's new host key " + fingerprint + " was accepted and recorded.";
    }
    FPLog::write("SFTP host key of " + name + " trusted on first use: " + fingerprint);
    return "The server's host key " + fingerprint + " was trusted on first use and recorded.";
}

std::filesystem::path defaultKnownHostsFile() {
    const auto dataFolder = AppPaths::applicationSupportBaseURL();
    if (!dataFolder)
        throw sftp_errors::knownHostsUnusable("known_hosts", "there is no data folder (HOME is not set).");
    // The folder must exist before the atomic write of the file can create it there.
    AppPaths::ensureBaseDirectoryExists(); // mode 0700, before the file is written into it
    return *dataFolder / "known_hosts";
}

std::optional<std::filesystem::path> userKnownHostsFile() {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated like an unset one, so no relative ".ssh" path is used.
    if (home == nullptr || *home == '\0')
        return std::nullopt;
    return std::filesystem::path(home) / ".ssh" / "known_hosts";
}

} // namespace tarnwick
