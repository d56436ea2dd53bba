// Quota PROPFIND answers (quota-used-bytes, quota-available-bytes): never fails, never negative.
#include "remote/webdav/WebDAVMultistatus.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any byte string goes straight to the parser outside a try block, so a thrown exception ends
    // the run as a crash, as a negative count does.
    if (const auto quota = tarnwick::webdav::parseQuotaPropfind(text)) {
        if (quota->first < 0 || quota->second < 0)
            std::abort();
    }
    return 0;
}
