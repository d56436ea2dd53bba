#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace tarnwick {

// Keeps copies of many short texts in a few large blocks; the views it hands out stay valid until the
// pool is destroyed, also when the pool is moved.
class StringPool {
public:
    StringPool() = default;
    StringPool(StringPool&& other) noexcept;
    StringPool& operator=(StringPool&& other) noexcept;

    std::string_view store(std::string_view text);

private:
    static constexpr std::size_t kBlockSize = 1 << 20;

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

} // namespace tarnwick
