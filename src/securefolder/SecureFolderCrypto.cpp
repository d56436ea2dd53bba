/*
 * Seals and opens whole buffers as nonce, ciphertext and tag through GcmCipher, and makes keys
 * either from the random source or by PBKDF2 from a password. encrypt and decrypt share the layout
 * constants, so a box made by one opens with the other.
 */
#include "securefolder/SecureFolderCrypto.h"

#include "securefolder/GcmCipher.h"

#include <algorithm>
#include <cstring>
#include <openssl/rand.h>

namespace tarnwick::SecureFolderCrypto {
namespace {

constexpr int kPbkdf2BlockLength = 32; // one HMAC-SHA256 output

Error formatError(SecureFolderCryptoError kind, const std::string& message) {
    return Error(kSecureFolderCryptoErrorDomain, static_cast<int>(kind), message);
}

} // namespace

Bytes encrypt(std::span<const std::uint8_t> plaintext, const SecureFolderKey& key) {
    const GcmCipher::Nonce nonce = GcmCipher::randomNonce();
    GcmCipher cipher(GcmCipher::Direction::encrypt, key, nonce);
    // Sized exactly: a 100-byte plaintext gives a 128-byte box, the cipher writing into bytes 12
    // to 111.
    Bytes box(kNonceLength + plaintext.size() + kTagLength);
    std::copy(nonce.begin(), nonce.end(), box.begin());
    cipher.update(plaintext, box.data() + kNonceLength);
    const GcmCipher::Tag tag = cipher.finishEncryption();
    std::copy(tag.begin(), tag.end(), box.end() - kTagLength);
    return box;
}

Bytes decrypt(std::span<const std::uint8_t> ciphertext, const SecureFolderKey& key) {
    // Exactly 28 bytes is accepted and opens to an empty plaintext if the tag verifies.
    if (ciphertext.size() < kOverhead)
        throw formatError(SecureFolderCryptoError::decryptionFailed,
                          "The data is too short to be an encrypted file.");
    GcmCipher::Nonce nonce{};
    std::copy_n(ciphertext.begin(), kNonceLength, nonce.begin());
    GcmCipher::Tag tag{};
    std::copy_n(ciphertext.end() - kTagLength, kTagLength, tag.begin());
    const auto sealed = ciphertext.subspan(kNonceLength, ciphertext.size() - kOverhead);

    GcmCipher cipher(GcmCipher::Direction::decrypt, key, nonce);
    // The plaintext is filled before the tag is checked; if finishDecryption throws, this vector
    // is destroyed and nothing unverified is returned.
    Bytes plaintext(sealed.size());
    cipher.update(sealed, plaintext.data());
    cipher.finishDecryption(tag);
    return plaintext;
}

SecureFolderKey generateKey() {
    SecureFolderKey key{};
    // A failure is thrown in the cipher-service domain, the same as a failed nonce.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw Error(kCipherServiceErrorDomain, static_cast<int>(CipherServiceError::randomSourceFailure),
                    "The system random source failed.");
    return key;
}

Bytes pbkdf2HMACSHA256(std::string_view password, std::string_view salt, int iterationCount, int keyLength) {
    // Only the first block is defined for this format, so longer requests are cut to one block; for
    // up to 32 bytes this is standard PBKDF2.
    const int length = std::clamp(keyLength, 0, kPbkdf2BlockLength);
    // Example: a keyLength of 64 yields 32 bytes, and a negative one yields an empty result
    // without calling OpenSSL.
    Bytes derived(static_cast<size_t>(length));
    if (length == 0)
        return derived;
    const int result =
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          std::max(iterationCount, 1), EVP_sha256(), length, derived.data());
    if (result != 1)
        throw Error(kCipherServiceErrorDomain, static_cast<int>(CipherServiceError::cipherFailure),
                    "The key could not be derived from the password.");
    return derived;
}

SecureFolderKey deriveKey(std::string_view password, const Uuid& accountId) {
    // The key size is 32, equal to the one block, so the copy below always fills the whole key.
    const Bytes derived = pbkdf2HMACSHA256(password, accountId.text(), kDerivedKeyIterations,
                                           static_cast<int>(SecureFolderKey{}.size()));
    SecureFolderKey key{};
    std::copy(derived.begin(), derived.end(), key.begin());
    return key;
}

} // namespace tarnwick::SecureFolderCrypto
