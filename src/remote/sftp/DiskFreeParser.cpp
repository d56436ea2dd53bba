/*
 * Reads disk space from "df -k" output: the text is split into non-blank lines, the second of them
 * is cut into whitespace-separated fields, and only the fields that parse wholly as decimal
 * integers are kept. The first two such numbers are read as 1024-byte blocks (total, then used)
 * and turned into bytes, with any failure along the way giving none.
 */
#include "remote/sftp/DiskFreeParser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

namespace tarnwick {
namespace {

bool isBlank(std::string_view line) noexcept {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::vector<std::string_view> nonBlankLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (!isBlank(line))
            lines.push_back(line);
        // With no newline left this line is the last and the loop ends; a trailing "\n" leaves
        // empty text, so no empty final line is looked at.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The fields of the line that read wholly as decimal integers, in order.
std::vector<std::int64_t> numericFields(std::string_view line) {
    std::vector<std::int64_t> numbers;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        const auto field = line.substr(0, line.find_first_of(" \t\r"));
        std::int64_t value = 0;
        const auto [end, status] = std::from_chars(field.data(), field.data() + field.size(), value);
        // A field such as "40%" or "/dev/sda1" parses partly or not at all and is skipped, and one
        // too large for 64 bits fails with out-of-range. For "/dev/sda1 1000 400 600 40% /" the
        // numbers are 1000, 400 and 600.
        if (status == std::errc() && end == field.data() + field.size())
            numbers.push_back(value);
        line.remove_prefix(field.size());
    }
    return numbers;
}

std::optional<std::int64_t> kibibytesToBytes(std::int64_t blocks) noexcept {
    // The largest count allowed is max / 1024, 9007199254740991 blocks; negative counts are
    // refused as well.
    if (blocks < 0 || blocks > std::numeric_limits<std::int64_t>::max() / 1024)
        return std::nullopt;
    return blocks * 1024;
}

} // namespace

std::optional<RemoteDiskSpace> parseDiskFreeOutput(std::string_view output) {
    const auto lines = nonBlankLines(output);
    if (lines.size() < 2)
        return std::nullopt;
    const auto numbers = numericFields(lines[1]);
    // Three numbers are required even though only the first two are used.
    if (numbers.size() < 3 || numbers[0] < 1)
        return std::nullopt;
    const auto total = kibibytesToBytes(numbers[0]);
    const auto used = kibibytesToBytes(numbers[1]);
    if (!total || !used)
        return std::nullopt;
    return RemoteDiskSpace{*used, *total};
}

} // namespace tarnwick
