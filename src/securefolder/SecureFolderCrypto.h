#pragma once

#include "platform/Error.h"
#include "platform/Uuid.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwick {

// A secure-folder key: AES-256, whether drawn at random or derived from a password.
using SecureFolderKey = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

// This format's own failures. Their messages are generic; callers add what the file was.
inline constexpr const char* kSecureFolderCryptoErrorDomain = "SecureFolderCryptoError";
enum class SecureFolderCryptoError { encryptionFailed = 0, decryptionFailed = 1 };

// Failures of the cipher service (OpenSSL) itself. They reach callers unchanged: a wrong key or
// altered data is `authenticationFailure`, never `decryptionFailed`.
inline constexpr const char* kCipherServiceErrorDomain = "CipherService";
enum class CipherServiceError { authenticationFailure = 1, cipherFailure = 2, randomSourceFailure = 3 };

bool isCipherAuthenticationFailure(const Error& error) noexcept;

// The encrypted file is one AES-256-GCM sealed box: nonce (12) || ciphertext (n) || tag (16), with no
// header and no additional authenticated data.
namespace SecureFolderCrypto {

inline constexpr size_t kNonceLength = 12;
inline constexpr size_t kTagLength = 16;
inline constexpr size_t kOverhead = kNonceLength + kTagLength;
inline constexpr int kDerivedKeyIterations = 100'000;

// Seals `plaintext` under a fresh random nonce. Throws Error (cipher service domain) on failure.
Bytes encrypt(std::span<const std::uint8_t> plaintext, const SecureFolderKey& key);

// Opens a sealed box. Input shorter than 28 bytes throws `decryptionFailed`; a wrong key or altered
// data throws the cipher service's `authenticationFailure`.
Bytes decrypt(std::span<const std::uint8_t> ciphertext, const SecureFolderKey& key);

// 32 bytes from the system's secure random source. Throws `randomSourceFailure` rather than ever
// returning a predictable key.
SecureFolderKey generateKey();

// PBKDF2-HMAC-SHA256, first block only: at most 32 bytes; an iteration count below 1 counts as 1.
Bytes pbkdf2HMACSHA256(std::string_view password, std::string_view salt, int iterationCount, int keyLength);

// The key of a password for one account: the password's bytes as typed, the account identifier's
// canonical text as salt, 100,000 iterations. Same password and account, same key on every machine.
SecureFolderKey deriveKey(std::string_view password, const Uuid& accountId);

// File to file, in the same format as encrypt/decrypt, with memory bounded whatever the file size.
// The destination appears (replaced whole, mode `mode`) only once the operation has succeeded: a
// decryption whose tag does not verify leaves no plaintext behind. Errors as above, or POSIX errors
// for the files.
void encryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                 const SecureFolderKey& key, unsigned mode = 0600);
void decryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                 const SecureFolderKey& key, unsigned mode = 0600);

} // namespace SecureFolderCrypto
} // namespace tarnwick
