#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The newest version an update feed offers and where to download it.
struct AppcastEntry {
    std::string shortVersion;
    std::string downloadURL; // absolute http or https address

    bool operator==(const AppcastEntry&) const = default;
};

// The event-driven reader's state while it walks a feed.
struct AppcastParserDelegate {
    struct ParsedItem {
        std::string shortVersion;
        std::optional<std::string> enclosureURL;
        std::optional<std::string> enclosurePath; // never filled: relative addresses are resolved instead
    };

    std::optional<ParsedItem> latestItem;
    std::optional<ParsedItem> currentItem;
    std::vector<std::string> elementStack;
    std::string textBuffer;
    // The address relative enclosure addresses are resolved against (the feed's own).
    std::string baseURL;

    void didStartElement(const std::string& name, const std::optional<std::string>& urlAttribute);
    void foundCharacters(std::string_view characters);
    void didEndElement(const std::string& name);
};

// Reads an update feed (RSS "appcast") and returns its first complete item's version and enclosure
// address, resolved against `baseURL`. None when the XML is not well-formed, declares entities (never
// expanded or fetched), has no item, the item has no version, or its enclosure is not an http or https
// address. Nothing is loaded from the network or the disk. Any thread.
std::optional<AppcastEntry> parseAppcast(std::string_view data, std::string_view baseURL) noexcept;

// An absolute http or https address made from `text` (relative to `base` when it is relative), in its
// normalised form; none when it does not parse or names another scheme.
std::optional<std::string> webAddress(std::string_view text, std::string_view base = {}) noexcept;

} // namespace tarnwick
