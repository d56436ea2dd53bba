/*
 * Maps each icon appearance to the fixed name used in the status item's redraw signature, by
 * scanning a three-entry table.
 */
#include "app/MenuBarStatus.h"

#include <array>
#include <utility>

namespace tarnwick {
namespace {

constexpr std::array<std::pair<MenuBarCloudIconAppearance, std::string_view>, 3> kAppearanceRawValues = {{
    {MenuBarCloudIconAppearance::neutral, "neutral"},
    {MenuBarCloudIconAppearance::syncing, "syncing"},
    {MenuBarCloudIconAppearance::error, "error"},
}};

} // namespace

std::string_view rawValue(MenuBarCloudIconAppearance appearance) noexcept {
    for (const auto& [value, raw] : kAppearanceRawValues) {
        if (value == appearance)
            return raw;
    }
    // An appearance not in the table yields an empty view.
    return {};
}

} // namespace tarnwick
