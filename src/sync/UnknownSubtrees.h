#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnwick {

// Parts of the tree that one side could not list: a path below (or equal to) one of them may exist
// on that side unseen, so its absence there proves nothing.
class UnknownSubtrees {
public:
    // `path` is relative, a folder may end in "/"; "" stands for the whole tree.
    void add(std::string_view path);
    bool empty() const noexcept { return !everything_ && roots_.empty(); }
    // True when `path` is one of the added paths or lies below one.
    bool covers(std::string_view path) const noexcept;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    bool everything_ = false;
    std::unordered_set<std::string, Hash, std::equal_to<>> roots_;
};

} // namespace tarnwick
