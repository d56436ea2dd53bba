/*
 * Compares dotted version strings numerically by splitting each into integers and comparing them
 * place by place.
 */
#include "app/UpdateVersion.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace tarnwick {
namespace {

std::vector<std::int64_t> versionNumbers(std::string_view text) {
    std::vector<std::int64_t> numbers;
    // A piece that is empty, not wholly a decimal number or beyond int64 is skipped, so "1.x.3"
    // yields 1 and 3.
    while (!text.empty()) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size())
            numbers.push_back(value);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return numbers;
}

} // namespace

bool isVersion(std::string_view candidate, std::string_view installed) noexcept {
    // The try block catches failures from building the vectors, which answer false so the function
    // stays noexcept.
    try {
        const auto a = versionNumbers(candidate);
        const auto b = versionNumbers(installed);
        for (std::size_t place = 0; place < std::max(a.size(), b.size()); ++place) {
            const auto left = place < a.size() ? a[place] : 0;
            const auto right = place < b.size() ? b[place] : 0;
            // The first differing place decides; equal through every place means not newer.
            if (left != right)
                return left > right;
        }
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace tarnwick
