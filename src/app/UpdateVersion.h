#pragma once

#include <string_view>

namespace tarnwick {

// True when `candidate` is a later version than `installed`: both are split at "." into decimal
// numbers (pieces that are not numbers are dropped, missing places count as 0) and compared place by
// place. So 1.10 is newer than 1.9, 2.0 is not newer than 2, and anything with a positive number is
// newer than "?".
bool isVersion(std::string_view candidate, std::string_view installed) noexcept;

} // namespace tarnwick
