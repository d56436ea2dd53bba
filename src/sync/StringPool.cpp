/*
 * Copies texts into large heap blocks and hands out views into them; the blocks move with the
 * pool, so the views outlive moves.
 */
#include "sync/StringPool.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tarnwick {

StringPool::StringPool(StringPool&& other) noexcept
    : blocks_(std::move(other.blocks_)), free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)) {}

// The moved-from pool must not keep writing into the blocks it gave away.
StringPool& StringPool::operator=(StringPool&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
    return *this;
}

std::string_view StringPool::store(std::string_view text) {
    // A text longer than the space left opens a new block of at least kBlockSize: a 3 MiB text
    // gets a 3 MiB block, and the old block's tail goes unused.
    if (text.size() > left_) {
        const auto size = std::max(kBlockSize, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        free_ = blocks_.back().get();
        left_ = size;
    }
    // An empty text on a fresh pool arrives with free_ still null, so the copy is skipped.
    if (!text.empty())
        std::memcpy(free_, text.data(), text.size());
    const std::string_view stored(free_, text.size());
    free_ += text.size();
    left_ -= text.size();
    return stored;
}

} // namespace tarnwick
