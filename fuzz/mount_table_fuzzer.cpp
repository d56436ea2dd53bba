// /proc/self/mountinfo text, with the kernel's octal escapes.
#include "drive/MountTable.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = tarnwick::drive::parseMountInfo(text);
    for (const auto& entry : table) {
        // Every parsed entry must have a mount point.
        if (entry.mountPoint.empty())
            std::abort();
    }
    // Looks up the last entry's own mount point, so mountAt is exercised with a point known to be
    // in the table.
    if (!table.empty())
        (void)tarnwick::drive::mountAt(table, table.back().mountPoint);
    return 0;
}
