/*
 * Creates, parses and prints 16-byte identifiers. generate fills the bytes from OpenSSL's
 * RAND_bytes and then sets the version and variant bits. parse reads exactly 36 characters with
 * hyphens at fixed places, and text writes the same layout in upper case, so parse(text()) gives
 * back the same bytes.
 */
#include "platform/Uuid.h"

#include "platform/Error.h"

#include <openssl/rand.h>

namespace tarnwick {
namespace {

int hexValue(char digit) noexcept {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

} // namespace

Uuid Uuid::generate() {
    std::array<std::uint8_t, 16> bytes{};
    // RAND_bytes reports success only with 1; any other result throws instead of returning an
    // identifier.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw Error(kAppErrorDomain, 3, "The system random source failed.");
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    size_t byteIndex = 0;
    for (size_t position = 0; position < text.size();) {
        // Hyphens at 8, 13, 18 and 23 are skipped and every other position starts a pair of hex
        // digits; the fixed length makes that exactly 16 pairs, so byteIndex never passes 15.
        if (position == 8 || position == 13 || position == 18 || position == 23) {
            if (text[position] != '-')
                return std::nullopt;
            ++position;
            continue;
        }
        const int high = hexValue(text[position]);
        const int low = hexValue(text[position + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "a7" high is 10 and low is 7, giving 167.
        bytes[byteIndex++] = static_cast<std::uint8_t>(high * 16 + low);
        position += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(36);
    for (size_t index = 0; index < bytes_.size(); ++index) {
        // Checking the output length before each byte puts the hyphens after bytes 4, 6, 8 and 10.
        if (result.size() == 8 || result.size() == 13 || result.size() == 18 || result.size() == 23)
            result.push_back('-');
        result.push_back(kDigits[bytes_[index] >> 4]);
        result.push_back(kDigits[bytes_[index] & 0x0F]);
    }
    return result;
}

} // namespace tarnwick
