/*
 * Reads a PROPFIND quota answer. It reads only the first response's propstat blocks whose status
 * says 200, and takes quota-used-bytes and quota-available-bytes by local name in any letter case.
 */
#include "remote/webdav/WebDAVMultistatus.h"

#include "remote/webdav/SafeXmlDocument.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVText.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::webdav {

namespace {

// A substring test: a status text such as "HTTP/1.1 200 OK" passes, and a propstat with no status
// element is skipped.
bool propstatIsOK(const xmlNode* propstat) {
    const xmlNode* status = firstDAVChild(propstat, "status");
    return status != nullptr && textContent(status).find("200") != std::string::npos;
}

// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

} // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> parseQuotaPropfind(std::string_view data) {
    const SafeXmlDocument document(data);
    const xmlNode* root = document.root();
    const xmlNode* response = root == nullptr ? nullptr : firstDAVChild(root, "response");
    if (response == nullptr)
        return std::nullopt;
    // A missing property, or one that is not a whole integer, leaves its zero; a later valid value
    // overwrites an earlier one.
    std::int64_t used = 0, available = 0;
    for (const xmlNode* propstat : davChildren(response, "propstat")) {
        if (!propstatIsOK(propstat))
            continue;
        for (const xmlNode* prop : davChildren(propstat, "prop")) {
            for (const xmlNode* property : elementChildren(prop)) {
                const std::string name = lowercased(localName(property));
                const auto value = parseWholeInteger(trimmed(textContent(property)));
                if (name == "quota-used-bytes" && value)
                    used = *value;
                else if (name == "quota-available-bytes" && value)
                    available = *value;
            }
        }
    }
    // Servers send -3 for "unlimited" and -2 for "unknown": no quota to count against.
    if (used < 0 || available < 0)
        return std::nullopt;
    // Example: used 0 and available 0 give none; used 1000 and available 0 give (1000, 0).
    if (used > 0 || available > 0)
        return std::make_pair(used, available);
    return std::nullopt;
}

} // namespace tarnwick::webdav
