#include "remote/ftps/FTPListParsers.h"

#include "config/FPLog.h"
#include "platform/Utf8.h"
#include "remote/ftps/CurlText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace tarnwick::ftps {
namespace {

constexpr std::string_view kSpaceAndTab = " \t";

std::string trimmedSpaceAndTab(std::string_view text) {
    const auto first = text.find_first_not_of(kSpaceAndTab);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(kSpaceAndTab) - first + 1));
}

std::string lowercased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool isDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

// A decimal signed 64-bit number with an optional sign; none for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Fields separated by runs of spaces, with the offset where each starts in the line.
struct Field {
    std::string text;
    std::size_t offset = 0;
};

std::vector<Field> fieldsOf(std::string_view line) {
    std::vector<Field> fields;
    std::size_t position = 0;
    while ((position = line.find_first_not_of(' ', position)) != std::string_view::npos) {
        const auto end = std::min(line.find(' ', position), line.size());
        fields.push_back({std::string(line.substr(position, end - position)), position});
        position = end;
    }
    return fields;
}

std::vector<std::string> textsOf(const std::vector<Field>& fields) {
    std::vector<std::string> texts;
    for (const auto& field : fields)
        texts.push_back(field.text);
    return texts;
}

// ls style: a permission string of at least 10 characters and at least nine fields. The name is the
// rest of the line after the eighth field, so runs of spaces inside a name survive.
std::optional<ListEntry> parseUnixStyle(std::string_view line, const std::vector<Field>& fields) {
    const std::string name = trimmedSpaceAndTab(line.substr(fields[8].offset));
    if (name.empty() || isDotOrDotDot(name))
        return std::nullopt;
    ListEntry entry{name, fields[0].text.starts_with('d'), 0, std::nullopt};
    if (!entry.isDirectory)
        entry.size = parseInteger(fields[4].text).value_or(0);
    return entry;
}

std::optional<bool> isDirectoryType(const std::string& type) {
    static const std::array<std::string_view, 3> kDirectoryTypes = {"dir", "cdir", "pdir"};
    if (std::find(kDirectoryTypes.begin(), kDirectoryTypes.end(), type) != kDirectoryTypes.end())
        return true;
    if (type == "file")
        return false;
    return std::nullopt;
}

} // namespace

std::vector<ListEntry> parseListOutput(std::string_view output, const LineParser& parser) {
    std::vector<ListEntry> entries;
    std::size_t start = 0;
    while (start <= output.size()) {
        const auto end = std::min(output.find('\n', start), output.size());
        const std::string line = trimmed(output.substr(start, end - start));
        start = end + 1;
        if (line.empty())
            continue;
        // A name we cannot represent is left out rather than guessed at; it is never synced.
        if (!isValidUtf8(line)) {
            FPLog::write("FTPS listing line skipped: not UTF-8");
            continue;
        }
        if (auto entry = parser(line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<std::string> extractFact(std::string_view facts, std::string_view key) {
    const std::string wanted = lowercased(key);
    std::size_t start = 0;
    while (start < facts.size()) {
        const auto end = std::min(facts.find(';', start), facts.size());
        const std::string part = trimmedSpaceAndTab(facts.substr(start, end - start));
        start = end + 1;
        const auto equals = part.find('=');
        if (equals == std::string::npos)
            continue;
        if (lowercased(trimmedSpaceAndTab(part.substr(0, equals))) == wanted)
            return trimmedSpaceAndTab(part.substr(equals + 1));
    }
    return std::nullopt;
}

std::optional<ListEntry> parseMLSDLine(std::string_view rawLine) {
    const std::string line = trimmed(rawLine);
    if (line.empty() || line.find("type=") == std::string::npos)
        return std::nullopt;
    // Facts run up to the first white space; the name is everything after the white space.
    const auto gap = line.find_first_of(" \t\n\r\v\f", 1);
    if (gap == std::string::npos)
        return std::nullopt;
    const std::string facts = line.substr(0, gap);
    const std::string name = trimmedSpaceAndTab(line.substr(gap));
    if (name.empty() || isDotOrDotDot(name))
        return std::nullopt;
    const std::string type = lowercased(extractFact(facts, "type").value_or(""));
    if (type.empty() || type.find("slink") != std::string::npos || type == "link")
        return std::nullopt;
    const auto isDirectory = isDirectoryType(type);
    if (!isDirectory)
        return std::nullopt;
    ListEntry entry{name, *isDirectory, 0, std::nullopt};
    if (!entry.isDirectory)
        entry.size = parseInteger(extractFact(facts, "size").value_or("")).value_or(0);
    return entry;
}

std::optional<ListEntry> parseListLine(std::string_view rawLine) {
    const std::string line = trimmed(rawLine);
    if (line.empty() || line.starts_with("total "))
        return std::nullopt;
    const auto fields = fieldsOf(line);
    if (fields.size() >= 9 && fields[0].text.size() >= 10)
        return parseUnixStyle(line, fields);
    if (auto directory = parseListLineMSDOS(line))
        return directory;
    return parseListLineNLST(line, textsOf(fields));
}

std::optional<ListEntry> parseListLineMSDOS(std::string_view line) {
    const std::string lower = lowercased(line);
    if (lower.find("<dir>") == std::string::npos)
        return std::nullopt;
    // Every "<DIR>", in any letter case, becomes a space; the last remaining field is the name.
    std::string rest;
    for (std::size_t index = 0; index < line.size();) {
        const bool isMarker = lower.compare(index, 5, "<dir>") == 0;
        rest += isMarker ? ' ' : line[index];
        index += isMarker ? 5 : 1;
    }
    const auto fields = fieldsOf(rest);
    if (fields.empty() || isDotOrDotDot(fields.back().text))
        return std::nullopt;
    return ListEntry{fields.back().text, true, 0, std::nullopt};
}

std::optional<ListEntry> parseListLineNLST(std::string_view, const std::vector<std::string>& fields) {
    if (fields.size() != 1 || fields[0].empty() || isDotOrDotDot(fields[0]))
        return std::nullopt;
    return ListEntry{fields[0], false, 0, std::nullopt};
}

} // namespace tarnwick::ftps
