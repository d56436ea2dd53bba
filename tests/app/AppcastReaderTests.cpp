/*
 * Checks how parseAppcast turns an RSS update feed into at most one AppcastEntry of version text
 * and download address, and how isVersion orders dotted version numbers. Feeds are built by small
 * helpers, with feed wrapping items in a channel and item wrapping the version and enclosure, so
 * each case changes one thing. Every table row is parsed against the same feed address, which
 * relative enclosures are resolved against. A std::nullopt expectation means the whole document is
 * refused. A second table checks that document type declarations that would read files or nest
 * entities make the feed unreadable, while a declaration with none is still read.
 */
#include "app/AppcastReader.h"
#include "app/UpdateVersion.h"
#include "support/TestSupport.h"

using namespace tarnwick;

namespace {

// Base address for every parse; the relative-enclosure case expects files/... to land under its
// tarnwick/ folder, so changing this changes that expectation.
constexpr const char* kFeedAddress = "https://updates.example/tarnwick/appcast.xml";

// Builds a complete RSS 2.0 document around the given items; prologue goes between the XML
// declaration and the root element, which is where the entity tests place their DOCTYPE.
std::string feed(const std::string& items, const std::string& prologue = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + prologue +
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Tarnwick</title>" +
           items + "</channel></rss>";
}

// Puts a title before the given content, so version and enclosure are never the item's first
// child.
std::string item(const std::string& inside) {
    return "<item><title>Release</title>" + inside + "</item>";
}

// The url is inserted as given, without escaping, so callers write entities such as &amp;
// themselves.
std::string enclosure(const std::string& url) {
    return "<enclosure url=\"" + url + "\" length=\"1\" type=\"application/octet-stream\"/>";
}

// One row of a feed table: a label streamed into failure messages, the full document text, and the
// entry expected from parseAppcast or std::nullopt for a refusal.
struct FeedCase {
    const char* name;
    std::string document;
    std::optional<AppcastEntry> expected;
};

} // namespace

TEST(AppcastReader, ReadsTheFirstCompleteItemOfAFeed) {
    const std::string download = "https://updates.example/tarnwick/Tarnwick-1.4.2.tar.gz";
    const FeedCase cases[] = {
        {"short version element",
         feed(item("<sparkle:shortVersionString>1.4.2</sparkle:shortVersionString>" + enclosure(download))),
         AppcastEntry{"1.4.2", download}},
        {"empty version element followed by a short version",
         feed(item("<sparkle:version> "
                   "</sparkle:version><sparkle:shortVersionString>2.0</sparkle:shortVersionString>" +
                   enclosure(download))),
         AppcastEntry{"2.0", download}},
        {"the last non-empty version element of the item wins",
         feed(item("<sparkle:shortVersionString>1.0</sparkle:shortVersionString><version>\n 1.1\n</version>" +
                   enclosure(download))),
         AppcastEntry{"1.1", download}},
        {"a later item with a higher version is ignored",
         feed(item("<sparkle:version>1.0</sparkle:version>" + enclosure(download)) +
              item("<sparkle:version>9.0</sparkle:version>" + enclosure(download + "9"))),
         AppcastEntry{"1.0", download}},
        {"CDATA and predefined entities",
         feed(item("<sparkle:version><![CDATA[3.1]]></sparkle:version>" +
                   enclosure("https://updates.example/get?v=3.1&amp;os=linux"))),
         AppcastEntry{"3.1", "https://updates.example/get?v=3.1&os=linux"}},
        {"a relative enclosure is resolved against the feed",
         feed(item("<sparkle:version>3.2</sparkle:version>" + enclosure("files/Tarnwick-3.2.tar.gz"))),
         AppcastEntry{"3.2", "https://updates.example/tarnwick/files/Tarnwick-3.2.tar.gz"}},
        {"a version only on the enclosure is not read",
         feed(item("<enclosure url=\"" + download + "\" sparkle:version=\"5.0\"/>")), std::nullopt},
        {"no item", feed(""), std::nullopt},
        {"an item that never ends", feed("<item><sparkle:version>1.0</sparkle:version>").substr(0, 150),
         std::nullopt},
        {"a prefixed item element is not an item",
         feed("<sparkle:item><sparkle:version>1.0</sparkle:version>" + enclosure(download) +
              "</sparkle:item>"),
         std::nullopt},
        {"no enclosure", feed(item("<sparkle:version>1.0</sparkle:version>")), std::nullopt},
        {"an enclosure without url", feed(item("<sparkle:version>1.0</sparkle:version><enclosure/>")),
         std::nullopt},
        {"a file enclosure is not offered",
         feed(item("<sparkle:version>9.0</sparkle:version>" + enclosure("file:///usr/bin/xterm"))),
         std::nullopt},
        {"a javascript enclosure is not offered",
         feed(item("<sparkle:version>9.0</sparkle:version>" + enclosure("javascript:alert(1)"))),
         std::nullopt},
        {"an enclosure that is no address",
         feed(item("<sparkle:version>9.0</sparkle:version>" + enclosure("http://"))), std::nullopt},
        {"not well-formed", feed(item("<sparkle:version>1.0</version>" + enclosure(download))), std::nullopt},
        {"an undeclared entity",
         feed(item("<sparkle:version>&version;</sparkle:version>" + enclosure(download))), std::nullopt},
        {"not XML at all", "Tarnwick 9.0 is out!", std::nullopt},
    };
    // The row's name is streamed into the failure message so a failing row can be told apart
    // inside the loop.
    for (const auto& each : cases)
        EXPECT_EQ(parseAppcast(each.document, kFeedAddress), each.expected) << each.name;
}

// Any declaration that would read a file or expand nested entities makes the whole document
// refused, even where the item's own version is a plain 1.0.
TEST(AppcastReader, NeverFetchesOrExpandsEntities) {
    test::TemporaryFolder folder;
    // The file holds a valid version, so if it were ever read the feed would yield an entry
    // instead of std::nullopt and the test would fail.
    test::writeFile(folder.path() / "secret", "9.9.9");
    const std::string download = enclosure("https://updates.example/t.tar.gz");
    const std::string external = "file://" + (folder.path() / "secret").string();
    // The last row nests ten references per level over nine levels, so expanding &lol9; would
    // produce 10^9 copies of "lol"; the expected result is a refusal, not an expansion.
    const FeedCase cases[] = {
        {"external general entity",
         feed(item("<sparkle:version>&secret;</sparkle:version>" + download),
              "<!DOCTYPE rss [<!ENTITY secret SYSTEM \"" + external + "\">]>"),
         std::nullopt},
        {"external parameter entity",
         feed(item("<sparkle:version>1.0</sparkle:version>" + download),
              "<!DOCTYPE rss [<!ENTITY % remote SYSTEM \"" + external + "\"> %remote;]>"),
         std::nullopt},
        {"external DTD subset",
         feed(item("<sparkle:version>&fromDtd;</sparkle:version>" + download),
              "<!DOCTYPE rss SYSTEM \"" + external + "\">"),
         std::nullopt},
        {"billion laughs",
         feed(item("<sparkle:version>&lol9;</sparkle:version>" + download),
              "<!DOCTYPE rss [<!ENTITY lol \"lol\">"
              "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
              "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
              "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
              "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
              "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
              "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
              "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
              "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
              "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"),
         std::nullopt},
    };
    for (const auto& each : cases)
        EXPECT_EQ(parseAppcast(each.document, kFeedAddress), each.expected) << each.name;
    // A document type without declarations is harmless and still read.
    EXPECT_TRUE(parseAppcast(
        feed(item("<sparkle:version>1.0</sparkle:version>" + download), "<!DOCTYPE rss>"), kFeedAddress));
}

// isVersion(candidate, installed) is true only when the candidate is strictly newer, comparing
// dot-separated parts as numbers: 1.10 beats 1.9, 1.4.2 loses to 1.4.10, 2.0 and 2 are equal both
// ways, and 2.0.1 beats 2. Against an installed "?", 1.0 is newer but 0 is not; two empty texts or
// equal texts are never newer.
TEST(UpdateVersion, ComparesNumbersPlaceByPlace) {
    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9", true},     {"1.9", "1.10", false}, {"1.4.2", "1.4.10", false},
        {"2.0", "2", false},       {"2", "2.0", false},    {"2.0.1", "2", true},
        {"1.0", "?", true},        {"0", "?", false},      {"1..2", "1.1", true},
        {"1.beta.3", "1.2", true}, {"", "", false},        {"1.0", "1.0", false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(isVersion(each.candidate, each.installed), each.newer)
            << each.candidate << " against " << each.installed;
}
