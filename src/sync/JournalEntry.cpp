/*
 * Builds, copies and compares the journal's path table. The table's keys are views into this
 * journal's own string pool, so every insertion goes through insertOrAssign, which stores the key
 * there.
 */
#include "sync/JournalEntry.h"

namespace tarnwick {

Journal::Journal(std::initializer_list<std::pair<std::string_view, JournalEntry>> entries) {
    reserve(entries.size());
    for (const auto& [path, entry] : entries)
        insertOrAssign(path, entry);
}

Journal::Journal(const Journal& other) {
    reserve(other.size());
    // Re-inserting each record, rather than copying the table, makes every key point into this
    // journal's pool instead of the other's.
    for (const auto& [path, entry] : other)
        insertOrAssign(path, entry);
}

Journal& Journal::operator=(const Journal& other) {
    if (this != &other)
        *this = Journal(other);
    return *this;
}

void Journal::insertOrAssign(std::string_view path, const JournalEntry& entry) {
    // The pool stores the path only when it is missing; an existing path keeps its key and only
    // takes the new entry.
    table_.findOrInsert(path, [&] { return paths_.store(path); }) = entry;
}

bool Journal::operator==(const Journal& other) const noexcept {
    if (size() != other.size())
        return false;
    for (const auto& [path, entry] : *this) {
        const auto* match = other.find(path);
        if (match == nullptr || *match != entry)
            return false;
    }
    return true;
}

} // namespace tarnwick
