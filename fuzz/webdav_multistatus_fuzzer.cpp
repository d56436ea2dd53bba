// PROPFIND Depth 1 answers of a WebDAV server. Bytes that are not XML are an Error; anything else the
// parser must survive, and the entries it returns are sorted, unique and relative to the folder.
#include "platform/Error.h"
#include "remote/webdav/WebDAVMultistatus.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto entries = tarnwick::webdav::parsePropfindResponse(text, "/dav/folder/");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].path.empty() || entries[i].path.front() == '/')
                std::abort();
            if (i > 0 && !(entries[i - 1].path < entries[i].path))
                std::abort();
        }
    } catch (const tarnwick::Error&) {
    }
    return 0;
}
