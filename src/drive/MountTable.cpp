/*
 * Reads /proc/self/mountinfo and turns each well-formed line into a MountEntry of mount point,
 * file system type and source, undoing the kernel's three-digit octal escapes in each of those
 * fields. readMountTable feeds the text to parseMountInfo, and mountAt and mountsOfImage then
 * search the resulting table. The table keeps the kernel's line order, which mountAt relies on to
 * find the mount that is visible.
 */
#include "drive/MountTable.h"

#include "platform/AtomicFile.h"

#include <sstream>

namespace tarnwick::drive {
namespace {

constexpr std::string_view kFuse2fsType = "fuse.ext4";

bool isOctalEscape(std::string_view field, size_t index) {
    // An escape needs a backslash followed by three digits inside the field; index + 3 past the
    // last character means the escape is cut short, so the backslash stays as plain text.
    if (field[index] != '\\' || index + 3 >= field.size())
        return false;
    for (size_t digit = index + 1; digit <= index + 3; ++digit)
        if (field[digit] < '0' || field[digit] > '7')
            return false;
    return true;
}

std::string unescaped(std::string_view field) {
    std::string text;
    for (size_t index = 0; index < field.size(); ++index) {
        if (isOctalEscape(field, index)) {
            // Base eight by place value, for example \134 gives 1*64 + 3*8 + 4 = 92.
            const int value =
                (field[index + 1] - '0') * 64 + (field[index + 2] - '0') * 8 + (field[index + 3] - '0');
            text += static_cast<char>(value);
            index += 3;
        } else {
            text += field[index];
        }
    }
    return text;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> fields;
    for (std::string field; stream >> field;)
        fields.push_back(field);
    return fields;
}

// "id parent major:minor root mountpoint options [optional fields...] - type source superoptions"
std::optional<MountEntry> parseLine(const std::string& line) {
    const auto fields = fieldsOf(line);
    // The optional fields begin at index 6, so the search for the lone "-" starts there; the type
    // and the source are the two fields right after it.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    // Fewer than six fields, or no "-" with two fields after it, marks the line as malformed, and
    // it is skipped.
    if (fields.size() < 6 || separator + 2 >= fields.size())
        return std::nullopt;
    return MountEntry{unescaped(fields[4]), unescaped(fields[separator + 1]),
                      unescaped(fields[separator + 2])};
}

} // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::istringstream stream{std::string(text)};
    for (std::string line; std::getline(stream, line);)
        if (auto entry = parseLine(line))
            entries.push_back(std::move(*entry));
    return entries;
}

std::vector<MountEntry> readMountTable() noexcept {
    try {
        // A file that cannot be read gives empty text and so an empty table; any exception also
        // ends in an empty table, keeping the noexcept promise.
        return parseMountInfo(readWholeFile("/proc/self/mountinfo").value_or(""));
    } catch (...) {
        return {};
    }
}

std::optional<MountEntry> mountAt(const std::vector<MountEntry>& table,
                                  const std::filesystem::path& mountPoint) {
    // Walks from the end because a later mount at the same point hides the earlier ones.
    for (auto entry = table.rbegin(); entry != table.rend(); ++entry)
        if (entry->mountPoint == mountPoint)
            return *entry;
    return std::nullopt;
}

std::vector<MountEntry> mountsOfImage(const std::vector<MountEntry>& table,
                                      const std::filesystem::path& image) {
    std::vector<MountEntry> mounts;
    // The source is compared as an exact string, so the image path must match the mounted one
    // character for character.
    for (const auto& entry : table)
        if (entry.fileSystemType == kFuse2fsType && entry.source == image.string())
            mounts.push_back(entry);
    return mounts;
}

} // namespace tarnwick::drive
