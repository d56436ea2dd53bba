#include "app/AppcastReader.h"

#include <climits>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <memory>

namespace tarnwick {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

std::string_view trimmed(std::string_view text) noexcept {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::string_view localName(std::string_view name) noexcept {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view asView(const xmlChar* text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

std::string asView(const xmlChar* begin, const xmlChar* end) {
    return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

// Without entity substitution libxml2 hands an attribute's "&amp;" (or "&#38;") over as "&#38;", so the
// value can be written back unchanged; every other reference arrives replaced. A literal "&" cannot
// occur otherwise, so turning each "&#38;" back into "&" gives the value exactly.
std::string attributeValue(const xmlChar* begin, const xmlChar* end) {
    std::string value = asView(begin, end);
    for (auto at = value.find("&#38;"); at != std::string::npos; at = value.find("&#38;", at + 1))
        value.replace(at, 5, "&");
    return value;
}

std::string qualifiedName(const xmlChar* localName, const xmlChar* prefix) {
    return prefix == nullptr ? std::string(asView(localName))
                             : std::string(asView(prefix)) + ":" + std::string(asView(localName));
}

// What the SAX callbacks see through their user pointer.
struct ReaderState {
    AppcastParserDelegate delegate;
    xmlParserCtxtPtr context = nullptr;
    bool refused = false;
};

ReaderState& stateOf(void* context) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    return *static_cast<ReaderState*>(parser->_private);
}

void onStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int,
                    const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
    std::optional<std::string> url;
    // Attributes come as (local name, prefix, URI, value start, value end) quintuples.
    for (int index = 0; index < attributeCount; ++index) {
        const xmlChar** attribute = attributes + index * 5;
        if (attribute[1] == nullptr && asView(attribute[0]) == "url")
            url = attributeValue(attribute[3], attribute[4]);
    }
    stateOf(context).delegate.didStartElement(qualifiedName(localName, prefix), url);
}

void onEndElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*) {
    stateOf(context).delegate.didEndElement(qualifiedName(localName, prefix));
}

void onCharacters(void* context, const xmlChar* characters, int length) {
    stateOf(context).delegate.foundCharacters(
        std::string_view(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length)));
}

// A feed has no use for entities; declaring any (the way to expand without bound, or to read other
// files and hosts) ends the reading at once.
void onEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    auto& state = stateOf(context);
    state.refused = true;
    xmlStopParser(state.context);
}

xmlEntityPtr onGetEntity(void*, const xmlChar* name) {
    return xmlGetPredefinedEntity(name);
}

xmlParserInputPtr onResolveEntity(void*, const xmlChar*, const xmlChar*) {
    return nullptr;
}

void onError(void*, xmlErrorPtr) {}

xmlSAXHandler appcastHandler() {
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = onStartElement;
    handler.endElementNs = onEndElement;
    handler.characters = onCharacters;
    handler.cdataBlock = onCharacters;
    handler.entityDecl = onEntityDeclaration;
    handler.getEntity = onGetEntity;
    handler.getParameterEntity = onGetEntity;
    handler.resolveEntity = onResolveEntity;
    handler.serror = onError;
    return handler;
}

// The parser may build a document of its own while it reads a DTD (to hold declared entities); the
// context does not own it, so it goes with the context here.
struct ContextFree {
    void operator()(xmlParserCtxtPtr context) const noexcept {
        if (context->myDoc != nullptr)
            xmlFreeDoc(context->myDoc);
        xmlFreeParserCtxt(context);
    }
};

// Runs the push parser over the whole feed; false when it is not well-formed or was refused.
bool readFeed(std::string_view data, ReaderState& state) {
    if (data.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    xmlSAXHandler handler = appcastHandler();
    std::unique_ptr<xmlParserCtxt, ContextFree> context(
        xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr));
    if (!context)
        return false;
    state.context = context.get();
    context->_private = &state;
    // Without XML_PARSE_NOENT, XML_PARSE_DTDLOAD and XML_PARSE_HUGE; the entity loader stays unused.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseChunk(context.get(), data.data(), static_cast<int>(data.size()), 1);
    return context->wellFormed != 0 && !state.refused;
}

} // namespace

std::optional<std::string> webAddress(std::string_view text, std::string_view base) noexcept {
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!url)
        return std::nullopt;
    const std::string address(text);
    if (!base.empty() && curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    if (address.empty() || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    char* full = nullptr;
    std::optional<std::string> result;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        (std::string_view(scheme) == "http" || std::string_view(scheme) == "https") &&
        curl_url_get(url.get(), CURLUPART_URL, &full, 0) == CURLUE_OK)
        result = full;
    curl_free(scheme);
    curl_free(full);
    return result;
}

void AppcastParserDelegate::didStartElement(const std::string& name, const std::optional<std::string>& url) {
    elementStack.push_back(name);
    textBuffer.clear();
    if (name == "item")
        currentItem = ParsedItem{};
    if (name == "enclosure" && currentItem && url) {
        if (auto address = webAddress(*url, baseURL))
            currentItem->enclosureURL = std::move(address);
    }
}

void AppcastParserDelegate::foundCharacters(std::string_view characters) {
    textBuffer.append(characters);
}

void AppcastParserDelegate::didEndElement(const std::string& name) {
    const auto local = localName(name);
    if ((local == "shortVersionString" || local == "version") && currentItem) {
        // Within one item the last non-empty version element wins, whichever its name.
        if (const auto version = trimmed(textBuffer); !version.empty())
            currentItem->shortVersion = version;
    }
    if (name == "item" && currentItem) {
        if (!latestItem)
            latestItem = currentItem;
        currentItem.reset();
    }
    if (!elementStack.empty())
        elementStack.pop_back();
    textBuffer.clear();
}

std::optional<AppcastEntry> parseAppcast(std::string_view data, std::string_view baseURL) noexcept {
    try {
        ReaderState state;
        state.delegate.baseURL = baseURL;
        if (!readFeed(data, state))
            return std::nullopt;
        const auto& item = state.delegate.latestItem;
        if (!item || item->shortVersion.empty() || !item->enclosureURL)
            return std::nullopt;
        return AppcastEntry{item->shortVersion, *item->enclosureURL};
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tarnwick
