#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text) noexcept;

// Length of the sequence a lead byte starts (1 to 4), or 0 for a byte that cannot start one.
std::size_t utf8SequenceLength(unsigned char lead) noexcept;

} // namespace tarnwick
