// FTP directory listings as a server answers them: the same bytes read as MLSD, as LIST (ls and
// MS-DOS styles). Every parser takes any text; what it keeps has a name and no negative size.
#include "remote/ftps/FTPListParsers.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void checkEntries(const std::vector<tarnwick::ftps::ListEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.name.empty() || entry.size < 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::ftps;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkEntries(parseListOutput(text, parseMLSDLine));
    checkEntries(parseListOutput(text, parseListLine));
    checkEntries(parseListOutput(text, parseListLineMSDOS));
    (void)extractFact(text, "type");
    return 0;
}
