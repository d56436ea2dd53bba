#include "remote/sftp/SshKeyFile.h"

#include "remote/sftp/SshLoginErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// Private keys are a few kilobytes; anything much larger is not one.
constexpr off_t kLargestKeyFile = 1024 * 1024;

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";

std::string base64Decoded(std::string text) {
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return {};
    auto padding = static_cast<std::size_t>(
        std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
    bytes.resize(static_cast<std::size_t>(length) - std::min(padding, static_cast<std::size_t>(length)));
    return bytes;
}

// The cipher named in an OpenSSH-format key ("none" when it is not sealed); empty when unreadable.
std::string openSshCipher(const std::string& text) {
    const auto begin = text.find(kOpenSshBegin);
    const auto end = text.find(kOpenSshEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return {};
    const auto start = begin + kOpenSshBegin.size();
    const auto blob = base64Decoded(text.substr(start, end - start));
    constexpr std::string_view magic("openssh-key-v1\0", 15);
    if (blob.size() < magic.size() + 4 || blob.compare(0, magic.size(), magic) != 0)
        return {};
    const auto* length = reinterpret_cast<const unsigned char*>(blob.data() + magic.size());
    const std::size_t size = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                             (std::size_t{length[2]} << 8) | std::size_t{length[3]};
    if (blob.size() < magic.size() + 4 + size)
        return {};
    return blob.substr(magic.size() + 4, size);
}

// An OpenSSH-format key names its type in the clear (its public half); a PEM key in its header.
bool isRsaKey(const std::string& text) {
    if (text.find("-----BEGIN RSA PRIVATE KEY-----") != std::string::npos)
        return true;
    const auto begin = text.find(kOpenSshBegin);
    const auto end = text.find(kOpenSshEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return false;
    const auto start = begin + kOpenSshBegin.size();
    return isRsaPublicKeyBlob(base64Decoded(text.substr(start, end - start)), true);
}

// Whether the text is a private key, and whether a passphrase seals it; throws when it is no key.
bool sealedWithPassphrase(const std::filesystem::path& path, const std::string& text) {
    if (text.find(kOpenSshBegin) != std::string::npos) {
        const auto cipher = openSshCipher(text);
        if (cipher.empty())
            throw sftp_errors::notAPrivateKey(path);
        return cipher != "none";
    }
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos)
        return true;
    if (text.find("PRIVATE KEY-----") == std::string::npos)
        throw sftp_errors::notAPrivateKey(path);
    return text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

std::string readAll(int fd, off_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const auto count = ::read(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    text.resize(done);
    return text;
}

} // namespace

PrivateKeyFile::~PrivateKeyFile() {
    OPENSSL_cleanse(text.data(), text.size());
}

PrivateKeyFile readPrivateKeyFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw sftp_errors::keyFileUnreadable(path, errno);
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    const int statErrno = errno;
    PrivateKeyFile key;
    key.path = path;
    if (known && S_ISREG(info.st_mode) && info.st_size <= kLargestKeyFile)
        key.text = readAll(fd, info.st_size);
    ::close(fd);
    if (!known)
        throw sftp_errors::keyFileUnreadable(path, statErrno);
    if (!S_ISREG(info.st_mode) || info.st_size > kLargestKeyFile)
        throw sftp_errors::notAPrivateKey(path);
    key.encrypted = sealedWithPassphrase(path, key.text);
    key.rsa = isRsaKey(key.text);
    // As OpenSSH: the user's own key must not be open to others; someone else's key (root's, shared
    // read-only) is the owner's business.
    if (info.st_uid == ::getuid() && (info.st_mode & 077) != 0)
        throw sftp_errors::keyFileTooOpen(path, info.st_mode & 0777);
    return key;
}

bool isRsaPublicKeyBlob(const std::string& blob, bool anywhere) {
    constexpr std::string_view type("\0\0\0\x07ssh-rsa", 11);
    return anywhere ? blob.find(type) != std::string::npos : blob.rfind(type, 0) == 0;
}

std::string publicKeyBlobBeside(const std::filesystem::path& privateKey) {
    std::ifstream file(privateKey.string() + ".pub");
    std::string type, blob;
    if (!(file >> type >> blob))
        return {};
    return base64Decoded(blob);
}

std::string shownKeyPath(const std::filesystem::path& path) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return path.string();
    const auto relative = path.lexically_relative(home);
    if (relative.empty() || *relative.begin() == "..")
        return path.string();
    return "~/" + relative.string();
}

std::filesystem::path expandedHomePath(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || (path != "~" && path.rfind("~/", 0) != 0))
        return path;
    return std::filesystem::path(home) / path.substr(std::min<std::size_t>(2, path.size()));
}

} // namespace tarnwick
