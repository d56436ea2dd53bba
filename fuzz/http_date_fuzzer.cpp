// Dates in WebDAV answers (getlastmodified, creationdate), both forms.
#include "remote/webdav/HTTPDateFormatter.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The same bytes go to all three parsers and their results are discarded. Only a crash, a hang
    // or a sanitizer report counts as a failure.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::HTTPDateFormatter::parseRFC1123(text);
    (void)tarnwick::HTTPDateFormatter::parseISO8601(text);
    (void)tarnwick::HTTPDateFormatter::parseHTTPDate(text);
    return 0;
}
