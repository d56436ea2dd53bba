#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick {

// A hash table from path to a small value, built for a million paths: the records sit in one array
// in insertion order and the open-addressing index holds only numbers, so filling and probing it
// allocates nothing per path and touches little memory. Keys are views: their text must outlive the
// table (see StringPool for a table that owns its keys).
template <typename Value> class PathTable {
public:
    struct Record {
        std::string_view path;
        Value value;
    };

    explicit PathTable(std::size_t expectedPaths = 0) { reserve(expectedPaths); }

    void reserve(std::size_t paths) {
        records_.reserve(paths);
        if (paths * 2 > slots_.size())
            rebuildIndex(paths);
    }

    // The value for `path`; when missing, a value-initialised one is inserted under the key that
    // `storedKey()` returns (the same text, kept where it lives as long as the table).
    template <typename StoredKey> Value& findOrInsert(std::string_view path, StoredKey storedKey) {
        if ((records_.size() + 1) * 2 > slots_.size())
            rebuildIndex(records_.size() + 1);
        const auto hash = hashOf(path);
        const auto slot = slotFor(path, hash);
        if (slots_[slot] != 0)
            return records_[indexOf(slots_[slot])].value;
        slots_[slot] = pack(hash, records_.size());
        return records_.emplace_back(Record{storedKey(), Value{}}).value;
    }

    Value& operator[](std::string_view path) {
        return findOrInsert(path, [path] { return path; });
    }

    // Starts loading the slot `path` hashes to, so a lookup a few paths later finds it in the cache.
    void prefetch(std::string_view path) const noexcept {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[hashOf(path) & mask_]);
    }

    const Value* find(std::string_view path) const noexcept {
        if (slots_.empty())
            return nullptr;
        const auto content = slots_[slotFor(path, hashOf(path))];
        return content == 0 ? nullptr : &records_[indexOf(content)].value;
    }

    std::size_t size() const noexcept { return records_.size(); }
    const std::vector<Record>& records() const noexcept { return records_; }

private:
    static std::uint64_t hashOf(std::string_view path) noexcept {
        return std::hash<std::string_view>{}(path);
    }
    // A slot holds the hash's upper half (to pass over most other paths without reading their record)
    // and the record's index plus one; 0 is an empty slot.
    static std::uint64_t pack(std::uint64_t hash, std::size_t index) noexcept {
        return (hash & 0xFFFFFFFF00000000u) | static_cast<std::uint64_t>(index + 1);
    }
    static std::size_t indexOf(std::uint64_t content) noexcept { return (content & 0xFFFFFFFFu) - 1; }

    // The slot holding `path`, or the empty slot where it would go.
    std::size_t slotFor(std::string_view path, std::uint64_t hash) const noexcept {
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const auto content = slots_[slot];
            if (content == 0 || ((content ^ hash) >> 32 == 0 && records_[indexOf(content)].path == path))
                return slot;
        }
    }

    // At most half the slots are ever used, so probes stay short.
    void rebuildIndex(std::size_t paths) {
        std::size_t size = 16;
        while (size < paths * 2)
            size *= 2;
        slots_.assign(size, 0);
        mask_ = size - 1;
        for (std::size_t index = 0; index < records_.size(); ++index) {
            const auto hash = hashOf(records_[index].path);
            slots_[slotFor(records_[index].path, hash)] = pack(hash, index);
        }
    }

    std::vector<Record> records_;
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

} // namespace tarnwick
