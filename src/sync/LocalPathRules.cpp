/*
 * Decides which local names take part in synchronisation and turns relative paths into checked
 * locations under the drive root. Name skipping decodes UTF-8 by hand and classifies letters with
 * a fixed locale, so a name is judged the same in every process. Remote paths are normalised only
 * by dropping prefixes, and listing paths are rejected for empty, "." or ".." components.
 * localFileURL refuses "..", NUL and symbolic links among the folders on the way that already
 * exist.
 */
#include "sync/LocalPathRules.h"

#include "platform/Error.h"

#include <locale.h>
#include <sys/stat.h>
#include <vector>
#include <wctype.h>

namespace tarnwick::SyncEngine {
namespace {

constexpr std::string_view kIcon = "Icon";

// Decodes the code point that starts at `index` (advancing it); malformed bytes count as one
// non-ASCII code point each, which is treated as a letter.
char32_t nextCodePoint(std::string_view text, std::size_t& index) noexcept {
    const auto lead = static_cast<unsigned char>(text[index++]);
    if (lead < 0x80)
        return lead;
    // Continuation-byte count from the lead byte: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives 3. A
    // stray continuation byte (0x80 to 0xBF) gives 0 and comes back as U+FFFD.
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The mask keeps only the lead's payload bits: for a two-byte lead it is 0x3F >> 1 = 0x1F, so
    // 0xC3 contributes 0x03.
    char32_t value = lead & (0x3F >> extra);
    // Stops at the end of the text, so a cut-off sequence yields its partial value.
    for (int count = 0; count < extra && index < text.size(); ++count)
        value = (value << 6) | (static_cast<unsigned char>(text[index++]) & 0x3F);
    return extra == 0 ? 0xFFFD : value;
}

// Unicode letters and digits, classified by the C.UTF-8 locale so the process locale plays no part.
bool isAlphanumeric(char32_t codePoint) noexcept {
    if (codePoint < 0x80)
        return (codePoint >= '0' && codePoint <= '9') ||
               ((codePoint | 0x20) >= 'a' && (codePoint | 0x20) <= 'z');
    // Created once per process and kept for every later call; a null result means C.UTF-8 could
    // not be made.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        return true; // without a classification, keep the file rather than skip it
    return ::iswalnum_l(static_cast<wint_t>(codePoint), utf8) != 0;
}

bool hasOnlyNonAlphanumerics(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size())
        if (isAlphanumeric(nextCodePoint(text, index)))
            return false;
    return true;
}

// "Icon" with nothing but non-alphanumeric characters around it.
bool isIconLookAlike(std::string_view name) noexcept {
    // Tries every occurrence of "Icon": "(Icon)" matches because "(" and ")" hold no letter or
    // digit, while "MyIcon" does not match.
    for (auto at = name.find(kIcon); at != std::string_view::npos; at = name.find(kIcon, at + 1))
        if (hasOnlyNonAlphanumerics(name.substr(0, at)) &&
            hasOnlyNonAlphanumerics(name.substr(at + kIcon.size())))
            return true;
    return false;
}

std::vector<std::string_view> splitComponents(std::string_view path) {
    std::vector<std::string_view> components;
    // For "a//b/" this gives "a", "" and "b": a trailing slash adds no empty component, and an
    // empty path gives none.
    while (!path.empty()) {
        const auto slash = path.find('/');
        components.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return components;
}

Error pathOutsideDrive(std::string_view relPath) {
    return Error(kAppErrorDomain, 20, "The path \"" + std::string(relPath) + "\" leads outside the drive.");
}

Error pathThroughLink(std::string_view relPath) {
    return Error(kAppErrorDomain, 21,
                 "The path \"" + std::string(relPath) + "\" goes through a symbolic link on the drive.");
}

} // namespace

bool shouldSkipLocalName(std::string_view name) noexcept {
    if (!name.empty() && name.front() == '.')
        return true;
    // Most names lack "Icon" and return here without any UTF-8 decoding.
    if (name.find(kIcon) == std::string_view::npos)
        return false;
    // starts_with also catches names that go on after the carriage return, such as "Icon\rx",
    // which the look-alike test rejects because of the trailing letter.
    return isIconLookAlike(name) || name == "Icon?" || name.starts_with("Icon\r");
}

std::string_view lastPathComponent(std::string_view path) noexcept {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view normalizedRemotePathView(std::string_view path) noexcept {
    // For "././/a", both "./" pairs go, leaving "/a", and then the slash goes, giving "a".
    while (path.starts_with("./"))
        path.remove_prefix(2);
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return path;
}

std::string normalizeRemotePath(std::string_view path) {
    return std::string(normalizedRemotePathView(path));
}

bool isSafeListingPath(std::string_view path, bool isDirectory) noexcept {
    // Only one trailing slash is dropped, so a directory "a//" still ends in an empty component
    // and is rejected.
    if (isDirectory && path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        // With npos the length is npos too, so the last component takes the rest of the path.
        const auto component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

std::filesystem::path localFileURL(const std::filesystem::path& syncBase, std::string_view relPath) {
    // A NUL would cut the path short in the lstat calls below, so it is refused before any
    // component is read.
    if (relPath.find('\0') != std::string_view::npos)
        throw pathOutsideDrive(relPath);
    std::filesystem::path location = syncBase;
    const auto components = splitComponents(relPath);
    // Once a folder on the way is missing, nothing deeper can exist, so the lstat checks stop.
    bool checkingExistingFolders = true;
    for (std::size_t index = 0; index < components.size(); ++index) {
        const auto component = components[index];
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            throw pathOutsideDrive(relPath);
        // The check runs before appending, so it examines the folder that will hold this
        // component. For "a/b/c" it checks base/a and base/a/b, never base or base/a/b/c.
        if (checkingExistingFolders && location != syncBase) {
            struct stat status {};
            if (::lstat(location.c_str(), &status) != 0)
                checkingExistingFolders = false; // missing: execution creates it, without links
            else if (S_ISLNK(status.st_mode))
                throw pathThroughLink(relPath);
        }
        location /= std::string(component);
    }
    return location;
}

} // namespace tarnwick::SyncEngine
