#pragma once

#include <libxml/tree.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::webdav {

// An XML document read from a server's answer. Entities are never substituted, no DTD is loaded,
// nothing is fetched from the network and external entities resolve to nothing, so an answer cannot
// make the parser read local files or other hosts.
class SafeXmlDocument {
public:
    // None (null document) when the bytes are not well-formed XML.
    explicit SafeXmlDocument(std::string_view bytes);

    // The root element, or nullptr when the document could not be read or has none.
    xmlNode* root() const noexcept;

private:
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> document_;
};

inline constexpr std::string_view kDAVNamespace = "DAV:";

// The element's local name.
std::string_view localName(const xmlNode* node) noexcept;
// True for an element with this local name in the "DAV:" namespace.
bool isDAVElement(const xmlNode* node, std::string_view name) noexcept;
// The element children of `parent` in the "DAV:" namespace with this local name, in document order.
std::vector<xmlNode*> davChildren(const xmlNode* parent, std::string_view name);
// The first such child, or nullptr.
xmlNode* firstDAVChild(const xmlNode* parent, std::string_view name) noexcept;
// All element children.
std::vector<xmlNode*> elementChildren(const xmlNode* parent);
// The text and CDATA below the element; entity references are left out rather than expanded.
std::string textContent(const xmlNode* node);

} // namespace tarnwick::webdav
