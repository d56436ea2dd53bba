/*
 * Reads the fixed-size superblock at byte 1024 of an image with one pread and decodes
 * little-endian fields from it. The magic number decides whether the file is ext2/3/4 at all. The
 * state bits give clean, and the block count times the block size gives the capacity. An open
 * failure or a short read gives none.
 */
#include "drive/Ext4Superblock.h"

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::drive {
namespace {

// Layout of the superblock (little-endian), which starts 1024 bytes into the file system.
constexpr off_t kSuperblockOffset = 1024;
constexpr size_t kSuperblockSize = 1024;
// These are byte offsets inside the superblock, not offsets in the file.
constexpr size_t kBlocksCountLow = 0x04, kLogBlockSize = 0x18, kMagic = 0x38, kState = 0x3A;
constexpr size_t kIncompatibleFeatures = 0x60, kBlocksCountHigh = 0x150;
constexpr std::uint16_t kExtMagic = 0xEF53;
constexpr std::uint16_t kStateValid = 0x1, kStateErrors = 0x2;
constexpr std::uint32_t kFeature64Bit = 0x80;

using Superblock = std::array<unsigned char, kSuperblockSize>;

// The bytes are read from the highest index down. Bytes 0x53 0xEF at kMagic give 0xEF, then (0xEF
// << 8) | 0x53, which is 0xEF53.
std::uint64_t littleEndian(const Superblock& block, size_t offset, size_t bytes) {
    std::uint64_t value = 0;
    for (size_t index = bytes; index-- > 0;)
        value = (value << 8) | block[offset + index];
    return value;
}

std::optional<Superblock> readSuperblock(const std::filesystem::path& image) {
    const int descriptor = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    Superblock block{};
    const ssize_t count = ::pread(descriptor, block.data(), block.size(), kSuperblockOffset);
    ::close(descriptor);
    // A short read, as with an image under 2048 bytes, gives none.
    if (count != static_cast<ssize_t>(block.size()))
        return std::nullopt;
    return block;
}

} // namespace

std::optional<Ext4ImageState> readExt4ImageState(const std::filesystem::path& image) noexcept {
    const auto block = readSuperblock(image);
    if (!block || littleEndian(*block, kMagic, 2) != kExtMagic)
        return std::nullopt;
    const auto state = littleEndian(*block, kState, 2);
    std::uint64_t blocks = littleEndian(*block, kBlocksCountLow, 4);
    // The high 32 bits of the block count are used only when the 64-bit feature flag is set;
    // otherwise that field is ignored.
    if (littleEndian(*block, kIncompatibleFeatures, 4) & kFeature64Bit)
        blocks |= littleEndian(*block, kBlocksCountHigh, 4) << 32;
    // The block size is 1024 shifted left by the stored value: 2 gives 4096. So 262144 blocks
    // times 4096 bytes is 1 GiB.
    const std::uint64_t blockSize = std::uint64_t{1024} << littleEndian(*block, kLogBlockSize, 4);
    // Clean needs the valid bit set and the errors bit clear; either one alone is not enough.
    return Ext4ImageState{(state & kStateValid) != 0 && (state & kStateErrors) == 0, blocks * blockSize};
}

} // namespace tarnwick::drive
