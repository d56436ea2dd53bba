/*
 * Small text helpers for WebDAV: trimming, cutting UTF-8 text by code points, strict integer
 * parsing, percent-decoding and percent-encoding of paths, and Base64 through OpenSSL. Each
 * function stands alone; the anonymous-namespace helpers only classify single bytes for them.
 */
#include "remote/webdav/WebDAVText.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <charconv>
#include <openssl/evp.h>
#include <vector>

namespace tarnwick::webdav {

namespace {

bool isWhiteSpaceOrLineBreak(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Unreserved characters, sub-delimiters, ':', '@' and '/' pass through; '%' is not among them, so
// an escape already in the path is encoded again, as "%25".
bool isPathCharacter(unsigned char c) noexcept {
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alphanumeric || allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && isWhiteSpaceOrLineBreak(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpaceOrLineBreak(text.back()))
        text.remove_suffix(1);
    return text;
}

// A lead byte whose sequence length comes back as 0 advances one byte and still counts as a
// character; the min keeps a truncated final sequence from reaching past the end.
std::string_view utf8Prefix(std::string_view text, std::size_t characters) noexcept {
    std::size_t at = 0;
    for (std::size_t counted = 0; counted < characters && at < text.size(); ++counted) {
        const std::size_t length = utf8SequenceLength(static_cast<unsigned char>(text[at]));
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, std::min(at, text.size()));
}

std::optional<std::int64_t> parseWholeInteger(std::string_view text) noexcept {
    // std::from_chars accepts a leading '-' but not '+', so one '+' is stripped by hand and a
    // second one is rejected. Example: "+42" gives 42.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow gives result_out_of_range, and trailing text such as "42 " leaves end short of the
    // last byte; both give none.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        // An escape needs two more characters: for "a%4", at is 1 and at + 2 is 3, not less than
        // the size 3, so it is rejected.
        if (at + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[at + 1]);
        const int low = hexValue(text[at + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    // The check runs on the decoded bytes, so "%FF" alone is rejected while "%C3%A9" passes as
    // "é".
    if (!isValidUtf8(decoded))
        return std::nullopt;
    return decoded;
}

std::string percentEncodedPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (isPathCharacter(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0F];
        }
    }
    return encoded;
}

std::string base64Encoded(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a terminating NUL, hence
    // the + 1: 5 bytes need 4 * 2 + 1 = 9. The returned length excludes the NUL.
    std::vector<unsigned char> output(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(output.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(output.data()), static_cast<std::size_t>(length));
}

} // namespace tarnwick::webdav
