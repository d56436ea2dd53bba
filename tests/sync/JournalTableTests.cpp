/*
 * Checks the Journal table directly. Twenty thousand inserts without a reserve force repeated
 * growth, after which every path must still be found, and copies and moves must each hold their
 * own entries.
 */
#include "sync/JournalEntry.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

std::string pathNumber(int index) {
    return "folder" + std::to_string(index % 7) + "/file" + std::to_string(index);
}

Journal journalOf(int count) {
    Journal journal; // no reserve: the table has to grow many times
    for (int index = 0; index < count; ++index)
        journal.insertOrAssign(pathNumber(index),
                               {index, index % 3 ? std::optional<std::int64_t>(index) : std::nullopt});
    return journal;
}

} // namespace

TEST(JournalTable, FindsEveryEntryAfterGrowingAndReplacesOnRepeat) {
    auto journal = journalOf(20000);
    // folder3/file3 already exists as index 3, so this replaces it and the size stays 20000.
    journal.insertOrAssign("folder3/file3", {99, 1});

    ASSERT_EQ(journal.size(), 20000u);
    for (int index = 0; index < 20000; ++index) {
        const auto* entry = journal.find(pathNumber(index));
        ASSERT_NE(entry, nullptr) << index;
        if (index != 3) {
            EXPECT_EQ(entry->size, index);
        }
    }
    EXPECT_EQ(*journal.find("folder3/file3"), (JournalEntry{99, 1}));
    // No index reaches 20000, so this path was never inserted.
    EXPECT_FALSE(journal.contains("folder3/file20000"));
    EXPECT_FALSE(journal.contains(""));
}

TEST(JournalTable, CopiesAndMovesOwnTheirPaths) {
    std::string path = "a/b.txt";
    Journal original;
    original.insertOrAssign(path, {1, 2});
    path[0] = 'X'; // the journal keeps its own copy of the text

    Journal copy = original;
    copy.insertOrAssign("c", {3, std::nullopt});
    Journal moved = std::move(original);
    original.insertOrAssign("fresh", {4, 4}); // a moved-from journal is usable and shares nothing
    moved.insertOrAssign("d", {5, 5});

    EXPECT_EQ(moved, (Journal{{"a/b.txt", {1, 2}}, {"d", {5, 5}}}));
    // The expected journal lists c first, so equality here does not depend on insertion order.
    EXPECT_EQ(copy, (Journal{{"c", {3, std::nullopt}}, {"a/b.txt", {1, 2}}}));
    EXPECT_EQ(original, (Journal{{"fresh", {4, 4}}}));
    EXPECT_NE(copy, moved);
}
