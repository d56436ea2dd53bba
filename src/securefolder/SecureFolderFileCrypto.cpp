// Streaming forms of the secure-folder format: same bytes as the in-memory forms, bounded memory.
#include "securefolder/GcmCipher.h"
#include "securefolder/SecureFolderCrypto.h"

#include "platform/PendingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::SecureFolderCrypto {
namespace {

// Large enough that system calls cost little next to the cipher, small enough to stay in cache.
constexpr size_t kChunkLength = 1 << 20;

class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path)
        : path_(path), descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (descriptor_ < 0)
            throw posixError(errno, "open " + path.string());
        ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~InputFile() { ::close(descriptor_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Fills `buffer` as far as the file allows; fewer bytes than asked only at the end of the file.
    size_t read(std::span<std::uint8_t> buffer) {
        size_t filled = 0;
        while (filled < buffer.size()) {
            const ssize_t got = ::read(descriptor_, buffer.data() + filled, buffer.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw posixError(errno, "read " + path_.string());
            if (got == 0)
                break;
            filled += static_cast<size_t>(got);
        }
        return filled;
    }

private:
    std::filesystem::path path_;
    int descriptor_;
};

Error tooShort() {
    return Error(kSecureFolderCryptoErrorDomain, static_cast<int>(SecureFolderCryptoError::decryptionFailed),
                 "The file is too short to be an encrypted file.");
}

} // namespace

void encryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                 const SecureFolderKey& key, unsigned mode) {
    InputFile input(source);
    PendingFile output(destination, mode);
    const GcmCipher::Nonce nonce = GcmCipher::randomNonce();
    GcmCipher cipher(GcmCipher::Direction::encrypt, key, nonce);
    output.write(nonce);

    Bytes buffer(kChunkLength);
    while (const size_t length = input.read(buffer)) {
        cipher.update({buffer.data(), length}, buffer.data());
        output.write({buffer.data(), length});
    }
    output.write(cipher.finishEncryption());
    output.commit();
}

void decryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                 const SecureFolderKey& key, unsigned mode) {
    InputFile input(source);
    GcmCipher::Nonce nonce{};
    if (input.read(nonce) < nonce.size())
        throw tooShort();
    PendingFile output(destination, mode);
    GcmCipher cipher(GcmCipher::Direction::decrypt, key, nonce);

    // The tag is the file's last 16 bytes, so the last 16 bytes read are always held back from the
    // cipher until the end of the file shows whether they were the tag.
    Bytes buffer(kTagLength + kChunkLength);
    size_t held = 0;
    while (const size_t length = input.read({buffer.data() + held, kChunkLength})) {
        const size_t available = held + length;
        const size_t ready = available > kTagLength ? available - kTagLength : 0;
        cipher.update({buffer.data(), ready}, buffer.data());
        output.write({buffer.data(), ready});
        std::memmove(buffer.data(), buffer.data() + ready, available - ready);
        held = available - ready;
    }
    if (held < kTagLength)
        throw tooShort();
    GcmCipher::Tag tag{};
    std::copy_n(buffer.begin(), kTagLength, tag.begin());
    cipher.finishDecryption(tag);
    output.commit();
}

} // namespace tarnwick::SecureFolderCrypto
