// Reading of multistatus and quota answers, dates, and the XML safety rules.
#include "platform/Error.h"
#include "remote/webdav/HTTPDateFormatter.h"
#include "remote/webdav/WebDAVMultistatus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::webdav;

namespace {

// One response element for the multistatus builder; the status defaults to a 200 line, so a test
// only sets it to give a propstat that is not OK.
struct Response {
    std::string href;
    std::string props;
    std::string status = "HTTP/1.1 200 OK";
};

// Wraps each Response, in the given order, as a DAV response with a single propstat holding its
// props and status, under a DAV-namespaced root. Href and props texts are pasted in without
// escaping, so tests can put markup, percent escapes or entity references straight into the
// answer.
std::string multistatus(const std::vector<Response>& responses) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
    for (const Response& r : responses) {
        xml += "<D:response><D:href>" + r.href + "</D:href><D:propstat><D:prop>" + r.props +
               "</D:prop><D:status>" + r.status + "</D:status></D:propstat></D:response>";
    }
    return xml + "</D:multistatus>";
}

// A resourcetype holding the DAV collection element, which makes the parser report a folder.
const std::string kFolder = "<D:resourcetype><D:collection/></D:resourcetype>";
// An empty resourcetype, a length of 12 and a getlastmodified in the RFC 1123 form, whose value is
// k1994.
const std::string kFileProps = "<D:resourcetype/><D:getcontentlength>12</D:getcontentlength>"
                               "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>";
// Seconds since 1970 for the getlastmodified text in kFileProps; the date tests below expect the
// same value from other spellings of that instant.
constexpr std::int64_t k1994 = 784111777;

// The third field is the folder flag, so this builds an expected file entry and leaves any later
// fields at their defaults, unlike unsized, which passes an explicit false after the time.
RemoteListingEntry file(std::string path, std::int64_t size, std::optional<std::int64_t> mtime) {
    return RemoteListingEntry{std::move(path), size, false, mtime};
}

// A file whose answer gave no length.
RemoteListingEntry unsized(std::string path, std::optional<std::int64_t> mtime) {
    return RemoteListingEntry{std::move(path), 0, false, mtime, false};
}

// Keeps the entries' order, so comparing the result checks both the names and the order in which
// the parser returned them.
std::vector<std::string> pathsOf(const std::vector<RemoteListingEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries)
        paths.push_back(entry.path);
    return paths;
}

} // namespace

// A response whose href is the requested folder, with or without a trailing slash, describes that
// folder itself and gives no entry.
TEST(WebDAVMultistatus, AnswerWithOnlyTheCollectionItselfIsEmpty) {
    EXPECT_TRUE(parsePropfindResponse(multistatus({{"/dav/Drive/", kFolder}}), "/dav/Drive").empty());
    EXPECT_TRUE(parsePropfindResponse(multistatus({{"/dav/Drive", kFolder}}), "/dav/Drive").empty());
}

// Absolute paths, paths without a leading slash, full URLs with scheme, host and port, and hrefs
// with surrounding whitespace all reduce to the same path relative to the base.
TEST(WebDAVMultistatus, EveryHrefFormGivesTheSameRelativePath) {
    for (const std::string href :
         {"/dav/Drive/a.txt", "dav/Drive/a.txt", "http://example.com/dav/Drive/a.txt",
          "https://example.com:8443/dav/Drive/a.txt", "  /dav/Drive/a.txt\n"}) {
        const auto entries = parsePropfindResponse(multistatus({{href, kFileProps}}), "/dav/Drive");
        EXPECT_EQ(entries, std::vector{file("a.txt", 12, k1994)}) << href;
    }
}

// The expected list is sorted by path, not in answer order. Each escape is decoded once: "%2525"
// gives "%25" and "%2541" gives "%41". "%C3%A9" stays as two UTF-8 bytes, a malformed "%zz" is
// kept literally, and the host "h" is stripped.
TEST(WebDAVMultistatus, PercentEscapesAreDecodedExactlyOnce) {
    const auto entries = parsePropfindResponse(multistatus({{"/dav/my%20folder/", kFolder},
                                                            {"/dav/caf%C3%A9%2541.txt", kFileProps},
                                                            {"https://h/dav/100%2525.txt", kFileProps},
                                                            {"/dav/bad%zzescape.txt", kFileProps}}),
                                               "/dav");
    EXPECT_EQ(pathsOf(entries), (std::vector<std::string>{"100%25.txt", "bad%zzescape.txt",
                                                          "caf\xC3\xA9%41.txt", "my folder/"}));
}

// A base with a trailing slash works like one without. The folder "sub" gets "sub/", and a file
// with no getlastmodified has no time. Sorting puts "plain.bin" before "sub/".
TEST(WebDAVMultistatus, FoldersGetASlashAndFilesWithoutTimeHaveNone) {
    const auto entries = parsePropfindResponse(
        multistatus({{"/d/sub", kFolder}, {"/d/plain.bin", "<D:getcontentlength>5</D:getcontentlength>"}}),
        "/d/");
    EXPECT_EQ(entries, (std::vector{file("plain.bin", 5, std::nullopt),
                                    RemoteListingEntry{"sub/", 0, true, std::nullopt}}));
}

// Surrounding whitespace is trimmed and a leading '+' is allowed. Trailing letters, an empty text,
// a fraction or a value past INT64_MAX all give 0. For example, "99999999999999999999" exceeds
// 9223372036854775807, so it gives 0, while INT64_MAX itself is accepted.
TEST(WebDAVMultistatus, SizesAreWholeSignedDecimalNumbersOnly) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {{"42", 42},
                                                                     {"+42", 42},
                                                                     {" 7 ", 7},
                                                                     {"12a", 0},
                                                                     {"", 0},
                                                                     {"1.5", 0},
                                                                     {"99999999999999999999", 0},
                                                                     {"9223372036854775807", INT64_MAX}};
    for (const auto& [text, size] : cases) {
        const auto entries = parsePropfindResponse(
            multistatus({{"/f", "<D:getcontentlength>" + text + "</D:getcontentlength>"}}), "/");
        // A bad length never drops the entry; only its size falls back to 0.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, size) << "'" << text << "'";
    }
}

// Everything inside a 404 propstat is dropped: there is no folder flag, size or time, and the
// entry is marked as having no length.
TEST(WebDAVMultistatus, PropertiesOfANonOKPropstatAreIgnored) {
    const auto entries =
        parsePropfindResponse(multistatus({{"/d/x", kFolder + kFileProps, "HTTP/1.1 404 Not Found"}}), "/d");
    EXPECT_EQ(entries, std::vector{unsized("x", std::nullopt)});
}

// Properties match by local name under any prefix or namespace, but a response element must itself
// be in DAV:. The x:response is skipped, a response with no propstat is kept without a length, and
// an empty href gives nothing. The creationdate comes first, so its time wins over the later
// getlastmodified of the next day.
TEST(WebDAVMultistatus, PropertiesMatchByLocalNameInAnyNamespaceAndTheFirstDateWins) {
    const std::string xml = R"(<m:multistatus xmlns:m="DAV:" xmlns:x="urn:other">
      <m:response><m:href>/d/f.txt</m:href>
        <m:propstat><m:prop>
          <x:getcontentlength>9</x:getcontentlength>
          <x:creationdate>1994-11-06T08:49:37Z</x:creationdate>
          <m:getlastmodified>Mon, 07 Nov 1994 08:49:37 GMT</m:getlastmodified>
        </m:prop><m:status>HTTP/1.1 200 OK</m:status></m:propstat>
      </m:response>
      <x:response><m:href>/d/not-dav.txt</m:href></x:response>
      <m:response><m:href>/d/no-propstat.txt</m:href></m:response>
      <m:response><m:href></m:href></m:response>
    </m:multistatus>)";
    EXPECT_EQ(parsePropfindResponse(xml, "/d"),
              (std::vector{file("f.txt", 9, k1994), unsized("no-propstat.txt", std::nullopt)}));
}

// Unlike other properties, the collection marker must be in DAV:, so a same-named element from
// another namespace leaves the entry a file.
TEST(WebDAVMultistatus, ACollectionNeedsTheDAVCollectionElement) {
    const auto entries = parsePropfindResponse(
        multistatus({{"/d/x", "<D:resourcetype><o:collection xmlns:o=\"urn:o\"/></D:resourcetype>"}}), "/d");
    EXPECT_FALSE(entries.at(0).isDirectory);
}

// An empty text, plain words, mismatched tags and a bare declaration with no root each raise the
// same WebDAV error, code 3.
TEST(WebDAVMultistatus, TextThatIsNotXMLFailsWithCode3) {
    for (const std::string bad : {"", "not xml", "<a><b></a>", "<?xml version=\"1.0\"?>"}) {
        try {
            parsePropfindResponse(bad, "/");
            FAIL() << "accepted: " << bad;
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "WebDAV");
            EXPECT_EQ(error.code(), 3);
            EXPECT_EQ(error.message(), "Invalid PROPFIND XML");
        }
    }
}

// Any DOCTYPE is refused with code 3, whether it declares external or internal entities. The test
// therefore never checks whether the file contents or "expanded" would have appeared.
TEST(WebDAVMultistatus, ADoctypeIsRefusedSoNoEntityIsExpandedNorExternalFileRead) {
    test::TemporaryFolder folder;
    test::writeFile(folder.path() / "secret.txt", "TOPSECRET");
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE m [<!ENTITY ext SYSTEM \"file://" +
                            (folder.path() / "secret.txt").string() +
                            "\"><!ENTITY word \"expanded\">]>\n"
                            "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/d/&ext;&word;x</D:href>"
                            "</D:response></D:multistatus>";
    try {
        parsePropfindResponse(xml, "/d");
        FAIL() << "a DOCTYPE was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 3);
    }
    // Predefined entities and character references are plain text.
    const auto entries = parsePropfindResponse(multistatus({{"/d/a&amp;b&#x41;.txt", kFileProps}}), "/d");
    EXPECT_EQ(pathsOf(entries), std::vector<std::string>{"a&bA.txt"});
}

// Feeding one byte at a time checks that the reader keeps partial tags, text and escapes between
// feed calls.
TEST(WebDAVMultistatus, AnAnswerReadInPiecesGivesTheSameEntries) {
    const std::string xml =
        multistatus({{"/d/", kFolder}, {"/d/b%20c.txt", kFileProps}, {"/d/sub/", kFolder}});
    MultistatusReader reader("/d");
    for (const char byte : xml)
        reader.feed(std::string_view(&byte, 1));
    const auto entries = reader.finish();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].entry, file("b c.txt", 12, k1994));
    // hrefPath is the server's decoded path, while entry.path is relative to the base "/d".
    EXPECT_EQ(entries[0].hrefPath, "/d/b c.txt");
    EXPECT_EQ(entries[1].entry.path, "sub/");
    EXPECT_TRUE(entries[1].entry.isDirectory);
}

// Answers are limited by entry count, total bytes and the size of any single text. The checks are
// strict "more than", so three entries pass a limit of 3.
TEST(WebDAVMultistatus, AnAnswerPastItsLimitsFails) {
    const std::string three = multistatus({{"/d/a", kFileProps}, {"/d/b", kFileProps}, {"/d/c", kFileProps}});
    // Both feed and finish sit inside the try, because a limit may be hit while reading or at the
    // end; the error's message is returned.
    const auto failureOf = [&](ListingAnswerLimits limits, const std::string& xml) {
        try {
            MultistatusReader reader("/d", limits);
            reader.feed(xml);
            reader.finish();
        } catch (const Error& error) {
            return error.message();
        }
        return std::string("accepted");
    };
    EXPECT_EQ(failureOf({3, 1 << 20}, three), "accepted");
    EXPECT_EQ(failureOf({2, 1 << 20}, three), "Folder listing too large (more than 2 entries)");
    EXPECT_EQ(failureOf({3, 100}, three), "Folder listing too large (more than 100 bytes)");
    // The whole answer stays under 1 MiB, but its single href text passes 64 KiB, so that fixed
    // cap fails it.
    EXPECT_EQ(failureOf({3, 1 << 20}, multistatus({{"/d/" + std::string(70 * 1024, 'n'), kFileProps}})),
              "Folder listing too large (a text of more than 64 KiB)");
}

// When both lists hold a path, the entry from the first list wins ("b" keeps size 1), and the
// merged result is sorted by path.
TEST(WebDAVMultistatus, MergeKeepsThePrimaryEntryForEachPath) {
    const auto merged = mergePropfindEntriesByPath(std::vector{file("b", 1, 1), file("a", 1, 1)},
                                                   std::vector{file("c", 2, 2), file("b", 2, 2)});
    EXPECT_EQ(merged, (std::vector{file("a", 1, 1), file("b", 1, 1), file("c", 2, 2)}));
}

// Only the first response is read, so the "/other" value 99 never appears. A missing available
// value gives 0, but both values being 0, a non-OK status, a non-number or a negative value give
// no quota. Unreadable or empty answers also give nothing instead of throwing.
TEST(WebDAVQuota, ReadsUsedAndAvailableFromTheFirstResponse) {
    const auto quota = [](const std::string& props, const std::string& status = "HTTP/1.1 200 OK") {
        return parseQuotaPropfind(
            multistatus({{"/", props, status}, {"/other", "<D:quota-used-bytes>99</D:quota-used-bytes>"}}));
    };
    using Quota = std::optional<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(quota("<D:quota-used-bytes>10</D:quota-used-bytes><D:quota-available-bytes>90</"
                    "D:quota-available-bytes>"),
              Quota({10, 90}));
    // Property names match regardless of case here, and the number's whitespace is trimmed.
    EXPECT_EQ(quota("<D:Quota-Used-Bytes> 10 </D:Quota-Used-Bytes>"), Quota({10, 0}));
    EXPECT_EQ(
        quota(
            "<D:quota-used-bytes>0</D:quota-used-bytes><D:quota-available-bytes>0</D:quota-available-bytes>"),
        std::nullopt);
    EXPECT_EQ(quota("<D:quota-used-bytes>10</D:quota-used-bytes>", "HTTP/1.1 404 Not Found"), std::nullopt);
    EXPECT_EQ(quota("<D:quota-used-bytes>ten</D:quota-used-bytes>"), std::nullopt);
    // Servers send -3 for "unlimited" and -2 for "unknown".
    EXPECT_EQ(quota("<D:quota-used-bytes>5000</D:quota-used-bytes><D:quota-available-bytes>-3</"
                    "D:quota-available-bytes>"),
              std::nullopt);
    EXPECT_EQ(quota("<D:quota-used-bytes>-2</D:quota-used-bytes><D:quota-available-bytes>100</"
                    "D:quota-available-bytes>"),
              std::nullopt);
    EXPECT_EQ(parseQuotaPropfind("garbage"), std::nullopt);
    EXPECT_EQ(parseQuotaPropfind("<D:multistatus xmlns:D=\"DAV:\"/>"), std::nullopt);
}

// Both RFC 1123 (GMT or UTC) and ISO 8601 with Z or a numeric offset are accepted; the offset is
// subtracted, so 09:49:37+01:00 becomes 08:49:37. A missing zone, the RFC 850 form, an impossible
// day, fractional seconds, a space separator and hour 24 are rejected. Times before 1970 come out
// negative.
TEST(HTTPDates, BothFormsGiveSecondsSince1970) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
        {"1994-11-06T08:49:37Z", k1994},
        {"1994-11-06T09:49:37+01:00", k1994},
        {"1994-11-06T03:49:37-0500", k1994},
        {"Sun, 06 Nov 1994 08:49:37 UTC", k1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Tue, 29 Feb 2028 12:00:00 GMT", 1835438400},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"1994-11-06T08:49:37.123Z", std::nullopt},
        {"1994-11-06 08:49:37Z", std::nullopt},
        {"1994-11-06T24:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(HTTPDateFormatter::parseHTTPDate(text), seconds) << text;
}

// A date that does not parse is skipped, so the later creationdate still supplies the time.
TEST(WebDAVMultistatus, AnUnparseableDateLeavesTheTimeUnknown) {
    const auto entries = parsePropfindResponse(
        multistatus({{"/f", "<D:getlastmodified>soon</"
                            "D:getlastmodified><D:creationdate>1994-11-06T08:49:37Z</D:creationdate>"}}),
        "/");
    EXPECT_EQ(entries.at(0).mtime, k1994);
}

// Entity tags go into the headers of later requests: only one as HTTP writes it is kept.
TEST(WebDAVMultistatus, AnEntityTagIsKeptOnlyInItsHttpForm) {
    // A quoted strong or weak tag is kept after trimming. Unquoted text, CR or LF, inner spaces,
    // or a length of 302 characters give an empty tag.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"6-5f8e3c1b2d4e0\"", "\"6-5f8e3c1b2d4e0\""},
        {"  W/\"6-5f8e\"\n", "W/\"6-5f8e\""},
        {"6-5f8e", ""},
        {"\"a\"\r\nX-Injected: 1\"", ""},
        {"\"a b\"", ""},
        {"\"" + std::string(300, 'e') + "\"", ""},
    };
    for (const auto& [given, kept] : cases) {
        const auto entries = parsePropfindResponse(
            multistatus({{"/dav/a.txt", kFileProps + "<D:getetag>" + given + "</D:getetag>"}}), "/dav");
        ASSERT_EQ(entries.size(), 1u) << given;
        EXPECT_EQ(entries[0].etag, kept) << given;
    }
}
