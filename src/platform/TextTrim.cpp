/*
 * Trims ASCII white space from both ends of a view into a new string.
 */
#include "platform/TextTrim.h"

namespace tarnwick {

std::string trimmed(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    // For "  ab " first is 2 and the last kept index is 3, so 2 characters remain: "ab".
    return std::string(text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1));
}

} // namespace tarnwick
