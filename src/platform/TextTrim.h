#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The text without the ASCII white space (space, tab, line breaks, vertical tab, form feed) at its ends.
std::string trimmed(std::string_view text);

} // namespace tarnwick
