/*
 * Computes a lower-case hex SHA-256 digest through OpenSSL's EVP interface by streaming a
 * descriptor in 64 KiB reads. For the path form, it opens the file without following a final
 * symlink. Every failure, whether in allocation, reading or the digest itself, returns none.
 */
#include "sync/ContentHash.h"

#include "sync/DirectoryAccess.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace tarnwick::SyncEngine {

std::optional<std::string> contentHashOfDescriptor(int descriptor) noexcept {
    // The unique_ptr frees the digest context on every return path, including the early failures.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::array<unsigned char, 64 * 1024> block{};
    for (;;) {
        const auto got = ::read(descriptor, block.data(), block.size());
        // A read interrupted by a signal is retried instead of being treated as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        // Reading stops at end of file, which leaves the descriptor's offset there.
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1)
            return std::nullopt;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return std::nullopt;
    // Each byte becomes two hex digits, high nibble first, so the 32-byte SHA-256 digest gives 64
    // characters.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        text.push_back(kHex[digest[index] >> 4]);
        text.push_back(kHex[digest[index] & 0xF]);
    }
    return text;
}

std::optional<std::string> contentHashOfFile(const std::filesystem::path& file) noexcept {
    // O_NOFOLLOW makes the open fail when the last component is a symlink, so a link is never
    // hashed through. The descriptor closes on return.
    const FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!descriptor)
        return std::nullopt;
    return contentHashOfDescriptor(descriptor.get());
}

} // namespace tarnwick::SyncEngine
