#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// A 128-bit identifier. Its text is always the canonical upper-case hyphenated form
// (8-4-4-4-12 hexadecimal digits), the form used in file names, keys and log lines.
class Uuid {
public:
    Uuid() = default; // the nil identifier
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random version-4 identifier from the system's random source.
    static Uuid generate();
    // Parses hyphenated text in either letter case; none for anything else.
    static std::optional<Uuid> parse(std::string_view text) noexcept;

    std::string text() const;
    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace tarnwick

template <> struct std::hash<tarnwick::Uuid> {
    size_t operator()(const tarnwick::Uuid& uuid) const noexcept {
        size_t value = 0;
        for (auto byte : uuid.bytes())
            value = value * 131 + byte;
        return value;
    }
};
