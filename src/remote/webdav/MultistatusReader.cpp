// The streaming reader of listing answers: libxml2's push parser with a handful of SAX callbacks and no
// tree, so an answer of any size costs only the entries it names.
#include "config/FPLog.h"
#include "platform/Error.h"
#include "remote/webdav/HTTPDateFormatter.h"
#include "remote/webdav/WebDAVErrors.h"
#include "remote/webdav/WebDAVMultistatus.h"
#include "remote/webdav/WebDAVText.h"

#include <algorithm>
#include <climits>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <mutex>

namespace tarnwick::webdav {

namespace {

// No href, status or property a real server sends comes near this.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
// Properties of one propstat that are kept until its status is known; the rest are ignored.
constexpr std::size_t kMaxKeptProperties = 16;

// The prefixes an href may carry before the path relative to the collection asked for.
struct RequestPrefixes {
    std::string requestPath;
    std::string base;
    std::string baseRelative;

    explicit RequestPrefixes(std::string_view path) : requestPath(path), base(path) {
        if (!base.ends_with('/'))
            base += '/';
        baseRelative = base.starts_with('/') ? base.substr(1) : base;
    }
};

// The still-encoded path of an absolute http(s) URL, or none when the text is no such valid URL.
std::optional<std::string> pathOfAbsoluteURL(const std::string& href) {
    if (!href.starts_with("http://") && !href.starts_with("https://"))
        return std::nullopt;
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    char* path = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK)
        return std::nullopt;
    std::string result(path);
    curl_free(path);
    return result;
}

// The href's decoded path. Decoded once only: the path of an absolute URL is taken still encoded, so a
// name that holds "%41" is not decoded twice into "A".
std::string decodedHref(std::string_view text) {
    std::string href(trimmed(text));
    if (auto path = pathOfAbsoluteURL(href))
        href = *path;
    if (auto decoded = percentDecoded(href))
        href = *decoded;
    return href;
}

std::string relativeHref(std::string_view href, const RequestPrefixes& prefixes) {
    std::string_view rel = href;
    for (const std::string& prefix : {prefixes.base, prefixes.baseRelative, prefixes.requestPath}) {
        if (rel.starts_with(prefix)) {
            rel.remove_prefix(prefix.size());
            break;
        }
    }
    while (rel.starts_with('/'))
        rel.remove_prefix(1);
    return std::string(rel);
}

struct Property {
    std::string name;
    std::string text;
    bool hasCollection = false;
};

void readModificationTime(const std::string& value, RemoteListingEntry& entry) {
    if (entry.mtime)
        return;
    const std::string text(trimmed(value));
    if (text.empty())
        return;
    if (auto seconds = HTTPDateFormatter::parseHTTPDate(text)) {
        entry.mtime = seconds;
        return;
    }
    FPLog::write("WebDAV getlastmodified/creationdate unparseable value=\"" +
                 std::string(utf8Prefix(text, 50)) + "\"");
}

// An entity tag as HTTP writes it ("W/" for a weak one, then a quoted text of visible characters), and
// short: it goes into the headers of later requests, so anything else from the server is not kept.
bool isEntityTag(std::string_view text) noexcept {
    if (text.starts_with("W/"))
        text.remove_prefix(2);
    if (text.size() < 2 || text.size() > 256 || text.front() != '"' || text.back() != '"')
        return false;
    return std::all_of(text.begin() + 1, text.end() - 1, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0x21 || (byte >= 0x23 && byte != 0x7F);
    });
}

void applyProperty(const Property& property, RemoteListingEntry& entry) {
    if (property.name == "resourcetype") {
        if (property.hasCollection)
            entry.isDirectory = true;
    } else if (property.name == "getcontentlength") {
        if (auto size = parseWholeInteger(trimmed(property.text))) {
            entry.size = *size;
            entry.sizeKnown = true;
        }
    } else if (property.name == "getlastmodified" || property.name == "creationdate") {
        readModificationTime(property.text, entry);
    } else if (property.name == "getetag") {
        if (const auto etag = trimmed(property.text); isEntityTag(etag))
            entry.etag = etag;
    }
}

bool isKeptProperty(std::string_view name) noexcept {
    return name == "resourcetype" || name == "getcontentlength" || name == "getlastmodified" ||
           name == "creationdate" || name == "getetag";
}

std::string_view asView(const xmlChar* text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

bool isDAV(const xmlChar* uri, const xmlChar* localName, std::string_view name) noexcept {
    return asView(uri) == "DAV:" && asView(localName) == name;
}

void initializeParserOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

} // namespace

// Element depths: 1 multistatus, 2 response, 3 href / propstat, 4 status / prop, 5 a property,
// 6 the children of a property (a resource type's collection).
struct MultistatusReader::State {
    RequestPrefixes prefixes;
    ListingAnswerLimits limits;
    xmlParserCtxtPtr parser = nullptr;
    std::optional<Error> failure;
    std::uint64_t bytesRead = 0;
    int depth = 0;
    bool sawRoot = false;

    // The response being read.
    bool inResponse = false;
    bool hrefSeen = false;
    std::string href;
    RemoteListingEntry entry;
    // The propstat being read.
    bool inPropstat = false;
    bool statusSeen = false;
    std::string status;
    bool inProp = false;
    std::vector<Property> properties;
    std::optional<Property> property;
    // Where character data goes, and the depth of the element it belongs to.
    std::string* text = nullptr;
    int textDepth = 0;

    std::vector<PropfindEntry> entries;

    State(std::string_view requestPath, ListingAnswerLimits answerLimits)
        : prefixes(requestPath), limits(answerLimits) {}

    void fail(Error error) {
        if (!failure)
            failure = std::move(error);
        xmlStopParser(parser);
    }

    void collectText(std::string* into, int elementDepth) {
        text = into;
        textDepth = elementDepth;
    }

    void start(const xmlChar* localName, const xmlChar* uri) {
        ++depth;
        if (depth == 1) {
            sawRoot = true;
        } else if (depth == 2 && isDAV(uri, localName, "response")) {
            inResponse = true;
            hrefSeen = false;
            href.clear();
            entry = RemoteListingEntry{};
            // Known only once the answer gives a length.
            entry.sizeKnown = false;
        } else if (depth == 3 && inResponse && !hrefSeen && isDAV(uri, localName, "href")) {
            hrefSeen = true;
            collectText(&href, depth);
        } else if (depth == 3 && inResponse && isDAV(uri, localName, "propstat")) {
            inPropstat = true;
            statusSeen = false;
            status.clear();
            properties.clear();
        } else if (depth == 4 && inPropstat && !statusSeen && isDAV(uri, localName, "status")) {
            statusSeen = true;
            collectText(&status, depth);
        } else if (depth == 4 && inPropstat && isDAV(uri, localName, "prop")) {
            inProp = true;
        } else if (depth == 5 && inProp && isKeptProperty(asView(localName)) &&
                   properties.size() < kMaxKeptProperties) {
            property = Property{std::string(asView(localName)), {}, false};
            collectText(&property->text, depth);
        } else if (depth == 6 && property && property->name == "resourcetype" &&
                   isDAV(uri, localName, "collection")) {
            property->hasCollection = true;
        }
    }

    void end() {
        if (text != nullptr && depth == textDepth)
            text = nullptr;
        if (depth == 5 && property) {
            properties.push_back(std::move(*property));
            property.reset();
        } else if (depth == 4 && inProp) {
            inProp = false;
        } else if (depth == 3 && inPropstat) {
            inPropstat = false;
            if (status.find("200") != std::string::npos) {
                for (const Property& kept : properties)
                    applyProperty(kept, entry);
            }
        } else if (depth == 2 && inResponse) {
            inResponse = false;
            finishResponse();
        }
        --depth;
    }

    void characters(const xmlChar* data, int length) {
        if (text == nullptr || length <= 0)
            return;
        if (text->size() + static_cast<std::size_t>(length) > kMaxTextBytes)
            return fail(listingTooLarge("a text of more than 64 KiB"));
        text->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }

    void finishResponse() {
        if (!hrefSeen)
            return;
        std::string hrefPath = decodedHref(href);
        entry.path = relativeHref(hrefPath, prefixes);
        if (entry.path.empty())
            return; // no href, or the collection that was asked for
        if (entry.isDirectory) {
            entry.sizeKnown = true; // a folder has no size to know
            if (!entry.path.ends_with('/'))
                entry.path += '/';
        } else if (!entry.mtime) {
            FPLog::write("WebDAV no mtime for \"" + entry.path +
                         "\" (server may not return getlastmodified)");
        }
        if (entries.size() >= limits.maxEntries)
            return fail(listingTooLarge("more than " + std::to_string(limits.maxEntries) + " entries"));
        entries.push_back(PropfindEntry{std::move(entry), std::move(hrefPath)});
    }
};

namespace {

MultistatusReader::State& stateOf(void* user) {
    return *static_cast<MultistatusReader::State*>(user);
}

void onStartElement(void* user, const xmlChar* localName, const xmlChar*, const xmlChar* uri, int,
                    const xmlChar**, int, int, const xmlChar**) {
    stateOf(user).start(localName, uri);
}

void onEndElement(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    stateOf(user).end();
}

void onCharacters(void* user, const xmlChar* data, int length) {
    stateOf(user).characters(data, length);
}

// Multistatus answers never carry a DOCTYPE; refusing one keeps every entity undeclared.
void onDoctype(void* user, const xmlChar*, const xmlChar*, const xmlChar*) {
    stateOf(user).fail(invalidPropfindXML());
}

void onParserMessage(void*, xmlErrorPtr) {}

xmlSAXHandler saxHandler() {
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = onStartElement;
    handler.endElementNs = onEndElement;
    handler.characters = onCharacters;
    handler.cdataBlock = onCharacters;
    handler.ignorableWhitespace = onCharacters;
    handler.internalSubset = onDoctype;
    handler.serror = onParserMessage;
    return handler;
}

} // namespace

MultistatusReader::MultistatusReader(std::string_view requestPath, ListingAnswerLimits limits)
    : state_(std::make_unique<State>(requestPath, limits)) {
    initializeParserOnce();
    xmlSAXHandler handler = saxHandler();
    state_->parser = xmlCreatePushParserCtxt(&handler, state_.get(), nullptr, 0, nullptr);
    if (state_->parser == nullptr)
        throw invalidPropfindXML();
    // Deliberately without XML_PARSE_NOENT, XML_PARSE_DTDLOAD and XML_PARSE_HUGE.
    xmlCtxtUseOptions(state_->parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

MultistatusReader::~MultistatusReader() {
    if (state_->parser != nullptr) {
        if (state_->parser->myDoc != nullptr)
            xmlFreeDoc(state_->parser->myDoc);
        xmlFreeParserCtxt(state_->parser);
    }
}

void MultistatusReader::feed(std::string_view bytes) {
    State& state = *state_;
    if (state.failure)
        throw *state.failure;
    state.bytesRead += bytes.size();
    if (state.bytesRead > state.limits.maxBytes)
        state.fail(listingTooLarge("more than " + std::to_string(state.limits.maxBytes) + " bytes"));
    while (!state.failure && !bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), INT_MAX / 2);
        xmlParseChunk(state.parser, bytes.data(), static_cast<int>(piece), 0);
        bytes.remove_prefix(piece);
        if (!state.failure && state.parser->wellFormed == 0)
            state.fail(invalidPropfindXML());
    }
    if (state.failure)
        throw *state.failure;
}

std::vector<PropfindEntry> MultistatusReader::finish() {
    State& state = *state_;
    if (!state.failure)
        xmlParseChunk(state.parser, nullptr, 0, 1);
    if (!state.failure && (state.parser->wellFormed == 0 || !state.sawRoot))
        state.fail(invalidPropfindXML());
    if (state.failure)
        throw *state.failure;
    std::stable_sort(
        state.entries.begin(), state.entries.end(),
        [](const PropfindEntry& a, const PropfindEntry& b) { return a.entry.path < b.entry.path; });
    return std::move(state.entries);
}

std::vector<RemoteListingEntry> parsePropfindResponse(std::string_view data, std::string_view requestPath) {
    MultistatusReader reader(requestPath);
    reader.feed(data);
    std::vector<RemoteListingEntry> entries;
    for (PropfindEntry& found : reader.finish())
        entries.push_back(std::move(found.entry));
    return entries;
}

} // namespace tarnwick::webdav
