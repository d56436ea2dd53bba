// The update feed as any server on the way may answer it. The first line of the input is the feed's
// own address (what relative enclosures resolve against), the rest the feed. Whatever is accepted
// offers a version and an absolute http or https download address, never anything else.
#include "app/AppcastReader.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const auto base = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const auto feed = newline == std::string_view::npos ? input : input.substr(newline + 1);
    const auto entry = tarnwick::parseAppcast(feed, base);
    if (!entry)
        return 0;
    if (entry->shortVersion.empty() ||
        std::string_view(" \t\n\r\v\f").find(entry->shortVersion.front()) != std::string_view::npos)
        std::abort();
    const std::string_view address = entry->downloadURL;
    if (!address.starts_with("http://") && !address.starts_with("https://"))
        std::abort();
    if (tarnwick::webAddress(address) != entry->downloadURL)
        std::abort(); // the address offered is already in its normalised form
    return 0;
}
