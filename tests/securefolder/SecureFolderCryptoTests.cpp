/*
 * Tests the in-memory sealed box that `encrypt` makes and `decrypt` opens: a 12-byte nonce, the
 * ciphertext, then a 16-byte tag. Malformed input fails in one of two ways: input too short to
 * hold a nonce and tag is a decryption failure, while any other damage, and a wrong key, is an
 * authentication failure. The file also covers random key generation, the PBKDF2-HMAC-SHA256
 * routine and `deriveKey`, which salts the password with an account identifier.
 */
#include "securefolder/CryptoTestSupport.h"

#include "securefolder/SecureFolderCrypto.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace test;
namespace Crypto = SecureFolderCrypto;

TEST(SecureFolderCrypto, EncryptsWithAFreshNonceEveryTime) {
    const auto key = Crypto::generateKey();
    const Bytes plaintext = patternBytes(1000);
    const Bytes first = Crypto::encrypt(plaintext, key);
    const Bytes second = Crypto::encrypt(plaintext, key);

    // 1000 plaintext bytes give a 1028-byte box: 12 of nonce plus 16 of tag around ciphertext of
    // the same length.
    EXPECT_EQ(first.size(), plaintext.size() + 28);
    // The first 12 bytes are the nonce; two boxes of the same plaintext under one key must start
    // differently.
    EXPECT_NE(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
    EXPECT_NE(first, second);
    EXPECT_EQ(Crypto::decrypt(first, key), plaintext);
    EXPECT_EQ(Crypto::decrypt(second, key), plaintext);
}

TEST(SecureFolderCrypto, EmptyPlaintextIsExactlyNonceAndTag) {
    const auto key = keyFilledWith(7);
    const Bytes box = Crypto::encrypt({}, key);
    // With nothing to encrypt the box is just the 28 bytes of nonce and tag, and it still opens to
    // an empty result.
    ASSERT_EQ(box.size(), 28u);
    EXPECT_TRUE(Crypto::decrypt(box, key).empty());
}

// Known answer from the GCM specification's AES-256 test case without additional data: shows the
// layout is nonce || ciphertext || tag and that boxes from any standard implementation open.
TEST(SecureFolderCrypto, OpensAStandardTestVectorLaidOutAsNonceCiphertextTag) {
    const Bytes keyBytes = bytesFromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    SecureFolderKey key{};
    // The 32 decoded bytes fill the AES-256 key exactly.
    std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
    // The first literal is the 12-byte nonce and the last the 16-byte tag; the literals between
    // them are the ciphertext.
    const Bytes box = bytesFromHex("cafebabefacedbaddecaf888"
                                   "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e485"
                                   "90dbb3da7b08b1056828838c5f61e63"
                                   "93ba7a0abcc9f662898015ad"
                                   "b094dac5d93471bdec1a502270e3cc6c");
    const Bytes expected =
        bytesFromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809"
                     "532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    EXPECT_EQ(Crypto::decrypt(box, key), expected);
}

TEST(SecureFolderCrypto, InputShorterThanNonceAndTagIsDecryptionFailed) {
    // Every length under 28 cannot hold a nonce and tag, so it is rejected as a decryption failure
    // before any authentication is tried.
    for (size_t length : {0u, 1u, 27u})
        expectDecryptionFailed([&] { Crypto::decrypt(Bytes(length, 0), keyFilledWith(1)); });
}

TEST(SecureFolderCrypto, AnyAlteredByteOrWrongKeyFailsAuthentication) {
    const auto key = keyFilledWith(3);
    const Bytes box = Crypto::encrypt(patternBytes(20), key);
    // Flipping the low bit of each byte in turn, including the nonce and tag, must fail
    // authentication every time.
    for (size_t index = 0; index < box.size(); ++index) {
        Bytes altered = box;
        altered[index] ^= 0x01;
        SCOPED_TRACE("byte " + std::to_string(index));
        expectAuthenticationFailure([&] { Crypto::decrypt(altered, key); });
    }
    expectAuthenticationFailure([&] { Crypto::decrypt(box, keyFilledWith(4)); });
    // Dropping the last byte leaves 47 bytes, still above the 28 minimum, so this is an
    // authentication failure, not a length failure.
    expectAuthenticationFailure([&] { Crypto::decrypt(Bytes(box.begin(), box.end() - 1), key); });
}

TEST(SecureFolderCrypto, GeneratesDistinctRandomKeys) {
    // Two calls must give different keys.
    EXPECT_NE(Crypto::generateKey(), Crypto::generateKey());
}

// Reference values: RFC 7914 section 11 (first 32 bytes of its PBKDF2-HMAC-SHA256 vectors).
TEST(SecureFolderCrypto, Pbkdf2MatchesPublishedVectors) {
    EXPECT_EQ(hexFromBytes(Crypto::pbkdf2HMACSHA256("passwd", "salt", 1, 32)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    EXPECT_EQ(hexFromBytes(Crypto::pbkdf2HMACSHA256("Password", "NaCl", 80000, 32)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
}

TEST(SecureFolderCrypto, Pbkdf2ComputesTheFirstBlockOnly) {
    const Bytes oneIteration = Crypto::pbkdf2HMACSHA256("pw", "salt", 1, 32);
    // Iteration counts of zero or below give the same output as one iteration.
    EXPECT_EQ(Crypto::pbkdf2HMACSHA256("pw", "salt", 0, 32), oneIteration);
    EXPECT_EQ(Crypto::pbkdf2HMACSHA256("pw", "salt", -5, 32), oneIteration);
    // Asking for 64 bytes still yields only the first 32-byte block; asking for 16 yields that
    // block's first half.
    EXPECT_EQ(Crypto::pbkdf2HMACSHA256("pw", "salt", 1, 64), oneIteration);
    EXPECT_EQ(Crypto::pbkdf2HMACSHA256("pw", "salt", 1, 16),
              Bytes(oneIteration.begin(), oneIteration.begin() + 16));
}

// The reference value was computed outside this code base by a plain loop of HMAC-SHA256 (Python's
// hmac module) following RFC 8018, with the account identifier's canonical text as salt.
TEST(SecureFolderCrypto, DerivesTheAccountKeyFromPasswordAndIdentifier) {
    const auto account = Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    ASSERT_TRUE(account);
    // The password ends in a non-ASCII character, so its encoded bytes, not only ASCII text, reach
    // the derivation.
    const SecureFolderKey key = Crypto::deriveKey("correct horse battery staple \u2713", *account);
    EXPECT_EQ(hexFromBytes(key), "3c8f02c446e034beb372134eb8789036359586ce4c9ab03499f95cf7691c3e33");

    // The same password under a random other account gives another key, so the account identifier
    // really acts as salt.
    const SecureFolderKey otherAccount =
        Crypto::deriveKey("correct horse battery staple \u2713", Uuid::generate());
    EXPECT_NE(key, otherAccount);
    // A leading space changes the key: the password is used exactly as given.
    EXPECT_NE(Crypto::deriveKey(" correct horse battery staple \u2713", *account), key) << "no trimming";
}

} // namespace
} // namespace tarnwick
