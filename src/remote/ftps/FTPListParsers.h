#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parsers for the three directory listing styles FTP servers answer with. Outside input: every
// parser accepts any text and returns none for what it cannot read.
namespace tarnwick::ftps {

struct ListEntry {
    std::string name;
    bool isDirectory = false;
    // Bytes; 0 for directories and when unknown.
    std::int64_t size = 0;
    // No parser reads a date.
    std::optional<std::int64_t> mtime;

    bool operator==(const ListEntry&) const = default;
};

using LineParser = std::function<std::optional<ListEntry>(std::string_view line)>;

// Splits the output into lines, trims them, skips empty ones and lines that are not UTF-8, and
// keeps what the parser reads, in order.
std::vector<ListEntry> parseListOutput(std::string_view output, const LineParser& parser);

// One MLSD line: "fact=value;fact=value; name". Links and unknown types give none.
std::optional<ListEntry> parseMLSDLine(std::string_view line);
// The value of one fact (key compared without letter case), trimmed; none when missing.
std::optional<std::string> extractFact(std::string_view facts, std::string_view key);

// One LIST line in ls style, falling back to the MS-DOS style and then to a bare name.
std::optional<ListEntry> parseListLine(std::string_view line);
// Only MS-DOS directory lines ("<DIR>"); file lines give none.
std::optional<ListEntry> parseListLineMSDOS(std::string_view line);
// A line of exactly one field is a file of that name and size 0.
std::optional<ListEntry> parseListLineNLST(std::string_view line, const std::vector<std::string>& fields);

} // namespace tarnwick::ftps
