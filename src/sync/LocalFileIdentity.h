#pragma once

#include "sync/JournalEntry.h"

#include <cstdint>

namespace tarnwick {

// What a file on the drive is at one moment, precise enough to notice a write between two looks: a
// same-size edit within the second changes the nanoseconds or the change time, a replacement the inode.
struct LocalFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    // Size and whole seconds since 1970, truncated toward zero: what the journal and the planner keep.
    JournalEntry journalEntry() const noexcept {
        return JournalEntry{size,
                            wholeSeconds(modifiedNanoseconds),
                            std::nullopt,
                            inode,
                            modifiedNanoseconds,
                            changedNanoseconds};
    }
    bool operator==(const LocalFileIdentity&) const = default;

    static constexpr std::int64_t wholeSeconds(std::int64_t nanoseconds) noexcept {
        return nanoseconds / 1'000'000'000;
    }
};

} // namespace tarnwick
