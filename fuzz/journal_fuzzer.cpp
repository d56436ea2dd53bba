// The sync journal as read back from disk. Whatever it accepts must encode again and read back the
// same: a journal that changes on a save and load would make the next run see changes nobody made.
#include "sync/JournalCoding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = tarnwick::decodeJournalFile(text);
    if (!decoded)
        return 0;
    const auto encoded = tarnwick::encodeJournalFile(decoded->host, decoded->rootPath, decoded->entries);
    if (!encoded)
        std::abort(); // host and root came from JSON strings, so they are UTF-8
    const auto again = tarnwick::decodeJournalFile(*encoded);
    if (!again || again->host != decoded->host || again->rootPath != decoded->rootPath ||
        !(again->entries == decoded->entries))
        std::abort();
    return 0;
}
