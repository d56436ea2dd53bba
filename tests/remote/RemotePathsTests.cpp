/*
 * Checks how a remote root is trimmed of whitespace and of one trailing slash, how the prefix for
 * paths under it is built, and which remote names count as hidden.
 */
#include "remote/RemotePaths.h"
#include "remote/SyncRemoteClient.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(RemotePaths, NormalisesTheRootAndBuildsThePrefix) {
    struct Case {
        const char* root;
        const char* normalized;
        const char* prefix;
    };
    const Case cases[] = {
        {"/", "", ""},
        {"", "", ""},
        {"  /data/ \n", "/data", "/data/"},
        {"backup", "backup", "backup/"},
        {"/srv//", "/srv/", "/srv//"},
    };
    // Only one trailing slash is dropped, so /srv// normalises to /srv/ and its prefix adds a
    // slash back to give /srv//; the root / becomes empty with an empty prefix.
    for (const auto& item : cases) {
        EXPECT_EQ(normalizedRemoteRoot(item.root), item.normalized) << item.root;
        EXPECT_EQ(remotePathPrefix(item.root), item.prefix) << item.root;
    }
}

TEST(RemoteNames, HidesDotNamesButKeepsTheSecureFolder) {
    EXPECT_TRUE(isHiddenRemoteName(".cache"));
    EXPECT_TRUE(isHiddenRemoteName(".@TarnVault2"));
    // Dot names are hidden except exactly .@TarnVault; a longer name that starts the same way is
    // still hidden.
    EXPECT_FALSE(isHiddenRemoteName(".@TarnVault"));
    EXPECT_FALSE(isHiddenRemoteName("notes.txt"));
}
