// FTP directory listings as a server answers them: the same bytes read as a whole MLSD answer and a
// whole LIST answer (as the client reads them), and line by line with every parser. Every function
// takes any bytes; what it keeps has a name without a line break and no negative size ("." and ".."
// from an MLSD "type=file" line do come through: the listing drops them after the parser), and a time
// that is a whole number of its precision (the comparisons in minutes and days rely on it). The clock
// that gives an ls date its year comes from the input too, anywhere from 1970 to 2100.
#include "remote/ftps/FTPListParsers.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using tarnwick::ftps::ListEntry;

void checkEntry(const ListEntry& entry) {
    if (entry.name.empty() || entry.name.find('\n') != std::string::npos || entry.size < 0)
        std::abort();
    const auto precision = entry.timePrecisionSeconds;
    if (precision != 1 && precision != 60 && precision != 86400)
        std::abort();
    if (entry.mtime && *entry.mtime % precision != 0)
        std::abort();
}

void checkReading(const tarnwick::ftps::ListingReading& reading) {
    if (reading.entries.size() > reading.readLines)
        std::abort();
    for (const auto& entry : reading.entries)
        checkEntry(entry);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::ftps;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkReading(readMLSDOutput(text));
    checkReading(readLISTOutput(text));
    std::uint32_t clock = 0;
    for (std::size_t index = 0; index < size && index < 4; ++index)
        clock = clock << 8 | data[index];
    ListingAnswerReader reader(ListingAnswerReader::Style::list, 1000, clock % 4102444800u);
    reader.feed(text);
    checkReading(reader.finish());
    for (const auto& parser :
         {LineParser(parseMLSDLine), LineParser(parseListLine), LineParser(parseListLineMSDOS)})
        for (const auto& entry : parseListOutput(text, parser))
            if (entry.name.empty() || entry.size < 0)
                std::abort();
    (void)extractFact(text, "type");
    return 0;
}
