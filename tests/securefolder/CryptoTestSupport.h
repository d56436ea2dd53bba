/*
 * Helpers for secure-folder crypto tests. They convert between hex and bytes for known vectors and
 * build filled keys and a non-repeating byte pattern as inputs. expectError checks that an
 * operation throws an Error of a given domain and code, and two shorthands cover the failure kinds
 * the tests expect.
 */
#pragma once

#include "securefolder/SecureFolderCrypto.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace tarnwick::test {

inline Bytes bytesFromHex(const std::string& hex) {
    Bytes bytes;
    // Reads two hex digits at a time; an odd final digit is ignored, and a pair that is not hex
    // makes stoi throw.
    for (size_t index = 0; index + 1 < hex.size(); index += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(index, 2), nullptr, 16)));
    return bytes;
}

inline std::string hexFromBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const auto byte : bytes) {
        // High nibble first, with lower-case digits, so bytesFromHex(hexFromBytes(b)) gives b
        // back.
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

inline SecureFolderKey keyFilledWith(std::uint8_t value) {
    SecureFolderKey key{};
    key.fill(value);
    return key;
}

// A repeatable byte pattern that is not periodic in 16 bytes, so a misplaced block shows.
inline Bytes patternBytes(size_t length) {
    Bytes bytes(length);
    for (size_t index = 0; index < length; ++index)
        bytes[index] = static_cast<std::uint8_t>((index * 7919 + index / 251) & 0xFF);
    return bytes;
}

// Runs `operation` and checks it throws an Error of the given domain and code.
inline void expectError(const std::function<void()>& operation, const char* domain, int code) {
    try {
        operation();
        // Reached only if operation returned normally; an Error with the wrong domain or code
        // fails the checks below, and an exception of any other type propagates out of the test.
        ADD_FAILURE() << "no error thrown, expected " << domain << " " << code;
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), domain) << error.describe();
        EXPECT_EQ(error.code(), code) << error.describe();
    }
}

inline void expectAuthenticationFailure(const std::function<void()>& operation) {
    expectError(operation, kCipherServiceErrorDomain,
                static_cast<int>(CipherServiceError::authenticationFailure));
}

inline void expectDecryptionFailed(const std::function<void()>& operation) {
    expectError(operation, kSecureFolderCryptoErrorDomain,
                static_cast<int>(SecureFolderCryptoError::decryptionFailed));
}

} // namespace tarnwick::test
