#include "remote/sftp/HostKeyTrust.h"

#include "config/AppPaths.h"
#include "config/FPLog.h"
#include "platform/AtomicFile.h"
#include "remote/sftp/SftpErrors.h"

#include <array>
#include <libssh2.h>
#include <memory>

namespace tarnwick {
namespace {

struct KnownHostsDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS* hosts) const noexcept { libssh2_knownhost_free(hosts); }
};
using KnownHosts = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter>;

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

// OpenSSH's spelling of a host in known_hosts: the bare name for port 22, "[name]:port" otherwise.
std::string knownHostName(const std::string& host, std::int64_t port) {
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

void loadKnownHosts(LIBSSH2_KNOWNHOSTS* hosts, const std::filesystem::path& file) {
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        return;
    if (libssh2_knownhost_readfile(hosts, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
        throw sftp_errors::knownHostsUnusable(file, "it is not in the OpenSSH known_hosts format.");
}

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

void recordHostKey(LIBSSH2_SESSION* session, LIBSSH2_KNOWNHOSTS* hosts, const std::string& name,
                   const char* key, std::size_t keyLength, int typeMask, const std::filesystem::path& file) {
    if (libssh2_knownhost_addc(hosts, name.c_str(), nullptr, key, keyLength, nullptr, 0, typeMask, nullptr) !=
        0)
        throw sftp_errors::knownHostsUnusable(file, "the key could not be added.");
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    writeFileAtomically(file, knownHostsText(session, hosts), 0600);
}

} // namespace

void verifyHostKey(LIBSSH2_SESSION* session, const std::string& host, std::int64_t port,
                   const std::filesystem::path& knownHostsFile) {
    std::size_t keyLength = 0;
    int hostKeyType = 0;
    const char* key = libssh2_session_hostkey(session, &keyLength, &hostKeyType);
    if (key == nullptr)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_HOSTKEY_INIT, "The server sent no host key.");
    KnownHosts hosts(libssh2_knownhost_init(session));
    if (!hosts)
        throw Error(sftp_errors::kLibssh2Domain, LIBSSH2_ERROR_ALLOC, "Could not check the host key.");
    loadKnownHosts(hosts.get(), knownHostsFile);
    // A key type of 0 compares the key with every recorded key of the host, whatever its type, so a
    // server cannot pass the check by offering a key of another type.
    const int checkMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    switch (libssh2_knownhost_checkp(hosts.get(), host.c_str(), static_cast<int>(port), key, keyLength,
                                     checkMask, nullptr)) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        return;
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
        FPLog::write("SFTP host key of " + knownHostName(host, port) + " trusted on first use");
        recordHostKey(session, hosts.get(), knownHostName(host, port), key, keyLength,
                      checkMask | knownHostKeyType(hostKeyType), knownHostsFile);
        return;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        throw sftp_errors::hostKeyChanged(host, port, knownHostsFile);
    default:
        throw sftp_errors::knownHostsUnusable(knownHostsFile, "the host key could not be checked.");
    }
}

std::filesystem::path defaultKnownHostsFile() {
    const auto dataFolder = AppPaths::applicationSupportBaseURL();
    if (!dataFolder)
        throw sftp_errors::knownHostsUnusable("known_hosts", "there is no data folder (HOME is not set).");
    AppPaths::ensureBaseDirectoryExists(); // mode 0700, before the file is written into it
    return *dataFolder / "known_hosts";
}

} // namespace tarnwick
