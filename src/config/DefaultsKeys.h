#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class DefaultsValueType { boolean, integer, text };

// A user-defaults key the application reads, with the values it accepts.
struct DefaultsKey {
    std::string_view name;
    DefaultsValueType type;
    std::string_view meaning;
    // For text keys with a fixed set of values, and integer keys with fixed values; empty = any.
    std::vector<std::string_view> allowedValues;
};

std::span<const DefaultsKey> knownDefaultsKeys() noexcept;
const DefaultsKey* findDefaultsKey(std::string_view name) noexcept;

} // namespace tarnwick
