/*
 * Wraps one OpenSSL EVP context for a single AES-256-GCM operation: the constructor sets cipher,
 * nonce length, key and nonce; update may run any number of times; then one of finishEncryption or
 * finishDecryption ends it. OpenSSL failures become thrown Errors in the cipher-service domain.
 */
#include "securefolder/GcmCipher.h"

#include <climits>
#include <openssl/rand.h>

namespace tarnwick {
namespace {

Error cipherError(CipherServiceError kind, const std::string& message) {
    return Error(kCipherServiceErrorDomain, static_cast<int>(kind), message);
}

// EVP calls report success as 1; anything else throws cipherFailure naming the step.
void require(int openSslResult, const char* what) {
    if (openSslResult != 1)
        throw cipherError(CipherServiceError::cipherFailure, std::string("The cipher failed: ") + what + ".");
}

// EVP takes int lengths; larger inputs are fed in pieces of this size.
constexpr size_t kLargestPiece = size_t{1} << 30;

} // namespace

// Lets callers tell a wrong key or altered data apart from other cipher failures by domain and
// code.
bool isCipherAuthenticationFailure(const Error& error) noexcept {
    return error.domain() == kCipherServiceErrorDomain &&
           error.code() == static_cast<int>(CipherServiceError::authenticationFailure);
}

GcmCipher::GcmCipher(Direction direction, const SecureFolderKey& key, const Nonce& nonce)
    : context_(EVP_CIPHER_CTX_new()) {
    if (context_ == nullptr)
        throw cipherError(CipherServiceError::cipherFailure, "The cipher could not be created.");
    const int encrypting = direction == Direction::encrypt ? 1 : 0;
    try {
        require(EVP_CipherInit_ex(context_, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypting),
                "init");
        // The nonce length must be set after GCM is chosen and before the nonce is given, which is
        // why key and nonce come in a second init call.
        require(
            EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
            "nonce length");
        require(EVP_CipherInit_ex(context_, nullptr, nullptr, key.data(), nonce.data(), encrypting), "key");
    } catch (...) {
        EVP_CIPHER_CTX_free(context_);
        throw;
    }
}

GcmCipher::~GcmCipher() {
    EVP_CIPHER_CTX_free(context_); // also wipes the key schedule
}

void GcmCipher::update(std::span<const std::uint8_t> input, std::uint8_t* output) {
    while (!input.empty()) {
        // Example: 3 GiB of input goes through as three calls of 1 GiB, each within int range;
        // output advances by what each call wrote.
        const size_t piece = std::min(input.size(), kLargestPiece);
        int written = 0;
        require(EVP_CipherUpdate(context_, output, &written, input.data(), static_cast<int>(piece)),
                "update");
        input = input.subspan(piece);
        output += written;
    }
}

GcmCipher::Tag GcmCipher::finishEncryption() {
    std::uint8_t rest[EVP_MAX_BLOCK_LENGTH];
    int written = 0;
    require(EVP_EncryptFinal_ex(context_, rest, &written), "final");
    Tag tag{};
    require(EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()),
            "tag");
    return tag;
}

void GcmCipher::finishDecryption(const Tag& tag) {
    Tag expected = tag; // the control call wants writable memory
    require(EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()),
                                expected.data()),
            "tag");
    std::uint8_t rest[EVP_MAX_BLOCK_LENGTH];
    int written = 0;
    // A failing final step here means the tag did not verify, so it is reported as
    // authenticationFailure instead of through require.
    if (EVP_DecryptFinal_ex(context_, rest, &written) != 1)
        throw cipherError(CipherServiceError::authenticationFailure,
                          "The data could not be authenticated: the key is wrong or the data was altered.");
}

GcmCipher::Nonce GcmCipher::randomNonce() {
    Nonce nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        throw cipherError(CipherServiceError::randomSourceFailure, "The system random source failed.");
    return nonce;
}

} // namespace tarnwick
