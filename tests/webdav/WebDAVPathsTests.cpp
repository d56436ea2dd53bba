// Base URLs, request URLs, listing keys and the stripping of repeated sync roots.
#include "platform/Error.h"
#include "remote/webdav/WebDAVPaths.h"

#include <gtest/gtest.h>

using namespace tarnwick::webdav;

// Port 80 yields plain http with no port written, 443 yields https with no port, and any other
// port yields https with the port appended.
TEST(WebDAVPaths, PortDecidesSchemeAndWhetherThePortIsWritten) {
    EXPECT_EQ(webdavBaseURL("dav.example.com", 80), "http://dav.example.com");
    EXPECT_EQ(webdavBaseURL("dav.example.com", 443), "https://dav.example.com");
    EXPECT_EQ(webdavBaseURL("dav.example.com", 8443), "https://dav.example.com:8443");
}

TEST(WebDAVPaths, URLsAreEncodedAndDirectoriesEndInASlash) {
    const std::string base = "https://h:8443";
    // The cases show that surrounding whitespace is trimmed, that an empty path or a lone slash
    // maps to the root, and that an input trailing slash survives even when isDirectory is false.
    // They also show that each UTF-8 byte, '%', '?' and '#' are percent-encoded, while unreserved
    // characters, sub-delimiters, ':' and '@' stay literal.
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"/", true, "https://h:8443/"},
        {"", false, "https://h:8443/"},
        {"dav/Drive", true, "https://h:8443/dav/Drive/"},
        {" /dav/Drive/ ", false, "https://h:8443/dav/Drive/"},
        {"/my folder/a b.txt", false, "https://h:8443/my%20folder/a%20b.txt"},
        {"/caf\xC3\xA9/100%.txt", false, "https://h:8443/caf%C3%A9/100%25.txt"},
        {"/q?x#y", false, "https://h:8443/q%3Fx%23y"},
        {"/keep/-._~!$&'()*+,;=:@", false, "https://h:8443/keep/-._~!$&'()*+,;=:@"},
    };
    for (const auto& [path, isDirectory, url] : cases)
        EXPECT_EQ(buildWebDAVURL(base, path, isDirectory), url) << path;
    // A space in the host is expected to be removed rather than rejected or encoded.
    EXPECT_EQ(buildWebDAVURL("https://my host", "/a", false), "https://myhost/a");
}

TEST(WebDAVPaths, AnUnusableBaseFailsWithInvalidURL) {
    // An empty base, a port beyond the 65535 range and a string with no scheme must all throw.
    for (const std::string base : {"", "https://h:99999", "not a url"}) {
        try {
            buildWebDAVURL(base, "/a", false);
            FAIL() << "accepted base '" << base << "'";
        } catch (const tarnwick::Error& error) {
            EXPECT_EQ(error.code(), 2);
            EXPECT_EQ(error.message(), "Invalid URL");
        }
    }
}

// Whitespace and empty components vanish, and the key never carries a leading or trailing slash.
TEST(WebDAVPaths, ListingKeysDropEmptyComponents) {
    EXPECT_EQ(normalizedListingKey("/"), "");
    EXPECT_EQ(normalizedListingKey(""), "");
    EXPECT_EQ(normalizedListingKey(" /a//b/ \n"), "a/b");
}

// The root is removed as often as it repeats at the front. It is matched by whole components only,
// so "dav/a.txt" stays intact, and an empty root merely normalizes.
TEST(WebDAVPaths, RepeatedSyncRootsAreStripped) {
    EXPECT_EQ(stripRedundantSyncRootPrefix("dav/Drive/dav/Drive/a.txt", "dav/Drive"), "a.txt");
    EXPECT_EQ(stripRedundantSyncRootPrefix("/dav/Drive/sub/", "dav/Drive"), "sub");
    EXPECT_EQ(stripRedundantSyncRootPrefix("dav/Drive", "dav/Drive"), "");
    EXPECT_EQ(stripRedundantSyncRootPrefix("dav/Other/a", "dav/Drive"), "dav/Other/a");
    EXPECT_EQ(stripRedundantSyncRootPrefix("dav/a.txt", "dav/Drive"), "dav/a.txt");
    EXPECT_EQ(stripRedundantSyncRootPrefix("/x//y/", ""), "x/y");
}

TEST(WebDAVPaths, DecodedRequestPathAndLastComponent) {
    EXPECT_EQ(decodedURLPath("https://h/dav/my%20folder/"), "/dav/my folder/");
    EXPECT_EQ(decodedURLPath("https://h"), "/");
    // The trailing "." and ".." components are skipped, not resolved, so "b" rather than "a" is
    // returned.
    EXPECT_EQ(lastPathComponent("a/b/../."), "b");
    EXPECT_EQ(lastPathComponent(".."), "..");
    EXPECT_TRUE(isUnsafeRelativePath("a/../b"));
    EXPECT_TRUE(isUnsafeRelativePath(std::string("a\0b", 3)));
    // ".." counts only as a whole component, so "..b" and "c." are accepted.
    EXPECT_FALSE(isUnsafeRelativePath("a/..b/c."));
}
