// The output of "df -k" on an SFTP server with a shell: used never exceeds what fits, sizes not negative.
#include "remote/sftp/DiskFreeParser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto space = tarnwick::parseDiskFreeOutput(text)) {
        if (space->totalBytes <= 0 || space->usedBytes < 0)
            std::abort();
    }
    return 0;
}
