#pragma once

#include "securefolder/SecureFolderCrypto.h"

#include <openssl/evp.h>

namespace tarnwick {

// One AES-256-GCM operation over data given in pieces. Shared by the in-memory and the streaming
// forms so that both produce the same bytes. Errors are the cipher service's.
class GcmCipher {
public:
    enum class Direction { encrypt, decrypt };
    using Nonce = std::array<std::uint8_t, SecureFolderCrypto::kNonceLength>;
    using Tag = std::array<std::uint8_t, SecureFolderCrypto::kTagLength>;

    GcmCipher(Direction direction, const SecureFolderKey& key, const Nonce& nonce);
    ~GcmCipher();
    GcmCipher(const GcmCipher&) = delete;
    GcmCipher& operator=(const GcmCipher&) = delete;

    // Transforms `input` into `output` (same length; may be the same memory).
    void update(std::span<const std::uint8_t> input, std::uint8_t* output);
    // Encryption only: ends the operation and gives the tag.
    Tag finishEncryption();
    // Decryption only: ends the operation; throws `authenticationFailure` unless `tag` verifies.
    void finishDecryption(const Tag& tag);

    static Nonce randomNonce();

private:
    EVP_CIPHER_CTX* context_;
};

} // namespace tarnwick
