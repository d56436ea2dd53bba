/*
 * Parses a whole server answer into a libxml2 tree and provides small helpers that walk that tree
 * by element name in the "DAV:" namespace. The constructor parses once and the unique_ptr deleter
 * frees the document. The helpers only read the nodes they are handed, so they share no state.
 * Before the first parse, a process-wide external-entity loader that returns nothing is installed
 * exactly once.
 */
#include "remote/webdav/SafeXmlDocument.h"

#include <libxml/parser.h>
#include <mutex>

namespace tarnwick::webdav {

namespace {

// Returning no input makes every external entity resolve to nothing instead of reading a file or a
// URL.
xmlParserInputPtr loadNothing(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// call_once runs xmlInitParser and the global loader swap once across threads, and always before
// the first xmlReadMemory.
void installEntityLoaderOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(loadNothing);
    });
}

// Deliberately without XML_PARSE_NOENT, XML_PARSE_DTDLOAD and XML_PARSE_HUGE.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

xmlDoc* parse(std::string_view bytes) {
    installEntityLoaderOnce();
    // Gives nullptr for bytes that are not well-formed XML, and SafeXmlDocument keeps that null
    // document.
    return xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kParseOptions);
}

std::string_view asView(const xmlChar* text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

// Recurses into child elements so nested text joins in document order; comments and
// entity-reference nodes add nothing. For example, <a>x<b>y</b>z</a> gives "xyz".
void appendText(const xmlNode* node, std::string& into) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            into += asView(child->content);
        else if (child->type == XML_ELEMENT_NODE)
            appendText(child, into);
    }
}

} // namespace

// A size over INT32_MAX would not fit the int length xmlReadMemory takes, so such input yields a
// null document and root() returns nullptr.
SafeXmlDocument::SafeXmlDocument(std::string_view bytes)
    : document_(bytes.size() > static_cast<std::size_t>(INT32_MAX) ? nullptr : parse(bytes), xmlFreeDoc) {}

xmlNode* SafeXmlDocument::root() const noexcept {
    return document_ ? xmlDocGetRootElement(document_.get()) : nullptr;
}

std::string_view localName(const xmlNode* node) noexcept {
    return asView(node->name);
}

// Matches by namespace URI, not by prefix, so "d:href" and "D:href" both match when bound to
// "DAV:". An element without a namespace never matches.
bool isDAVElement(const xmlNode* node, std::string_view name) noexcept {
    return node->type == XML_ELEMENT_NODE && node->ns != nullptr && asView(node->ns->href) == kDAVNamespace &&
           localName(node) == name;
}

std::vector<xmlNode*> davChildren(const xmlNode* parent, std::string_view name) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (isDAVElement(child, name))
            found.push_back(child);
    }
    return found;
}

xmlNode* firstDAVChild(const xmlNode* parent, std::string_view name) noexcept {
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (isDAVElement(child, name))
            return child;
    }
    return nullptr;
}

std::vector<xmlNode*> elementChildren(const xmlNode* parent) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            found.push_back(child);
    }
    return found;
}

std::string textContent(const xmlNode* node) {
    std::string text;
    appendText(node, text);
    return text;
}

} // namespace tarnwick::webdav
