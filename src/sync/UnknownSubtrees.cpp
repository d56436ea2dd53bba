/*
 * Records folders one side could not list; covers looks up each prefix of a path that ends before
 * a slash, then the whole path.
 */
#include "sync/UnknownSubtrees.h"

namespace tarnwick {

void UnknownSubtrees::add(std::string_view path) {
    // "docs/" is stored as "docs", and "/" alone marks the whole tree.
    while (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty())
        everything_ = true;
    else
        roots_.emplace(path);
}

bool UnknownSubtrees::covers(std::string_view path) const noexcept {
    if (everything_)
        return true;
    if (roots_.empty())
        return false;
    // For "a/b/c" this looks up "a", then "a/b".
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (roots_.find(path.substr(0, slash)) != roots_.end())
            return true;
    return roots_.find(path) != roots_.end();
}

} // namespace tarnwick
