/*
 * Checks the mapping between the local secure folder name "@TarnVault" and the server's dotted
 * name ".@TarnVault". `isSecurePath` accepts the folder itself or a path below it, with at most
 * one leading slash, while `toRemotePath` and `toLocalPath` translate such paths in each direction
 * and return every other path unchanged.
 */
#include "securefolder/SecureFolderConstants.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace SecureFolderConstants;

// Only an exact first component counts: a longer name, the dotted server form, a nested folder, a
// double leading slash and the empty path are all outside.
TEST(SecureFolderConstants, RecognisesTheLocalFolderOnly) {
    const struct {
        const char* path;
        bool secure;
    } cases[] = {
        {"@TarnVault", true},
        {"/@TarnVault", true},
        {"@TarnVault/a.txt", true},
        {"/@TarnVault/sub/a.txt", true},
        {"@TarnVaultX", false},
        {"@TarnVaultX/a.txt", false},
        {".@TarnVault", false},
        {".@TarnVault/a.txt", false},
        {"docs/@TarnVault", false},
        {"//@TarnVault", false},
        {"", false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(isSecurePath(entry.path), entry.secure) << entry.path;
}

// A local path inside the folder loses its leading slash and gains the dot, so "/@TarnVault"
// becomes ".@TarnVault"; the rest, including a trailing slash and non-ASCII names, is copied as
// is.
TEST(SecureFolderConstants, MapsLocalPathsToTheServerFolder) {
    const struct {
        const char* local;
        const char* remote;
    } cases[] = {
        {"@TarnVault", ".@TarnVault"},
        {"/@TarnVault", ".@TarnVault"},
        {"/@TarnVault/sub/ä b.txt", ".@TarnVault/sub/ä b.txt"},
        {"@TarnVault/", ".@TarnVault/"},
        {"/docs/a.txt", "/docs/a.txt"},
        {"@TarnVaultX/a", "@TarnVaultX/a"},
    };
    // A path outside the folder, like "/docs/a.txt", keeps its leading slash, and "@TarnVaultX/a"
    // is not mistaken for the folder.
    for (const auto& entry : cases)
        EXPECT_EQ(toRemotePath(entry.local), entry.remote) << entry.local;
}

// The reverse mapping drops one leading slash and the dot, so "/.@TarnVault/a.txt" becomes
// "@TarnVault/a.txt"; a longer dotted name and an already local path pass through.
TEST(SecureFolderConstants, MapsServerPathsBackToTheLocalFolder) {
    const struct {
        const char* remote;
        const char* local;
    } cases[] = {
        {".@TarnVault", "@TarnVault"},
        {"/.@TarnVault", "@TarnVault"},
        {".@TarnVault/sub/a.txt", "@TarnVault/sub/a.txt"},
        {"/.@TarnVault/a.txt", "@TarnVault/a.txt"},
        {".@TarnVaultX/a.txt", ".@TarnVaultX/a.txt"},
        {"/docs/a.txt", "/docs/a.txt"},
        {"@TarnVault/a.txt", "@TarnVault/a.txt"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(toLocalPath(entry.remote), entry.local) << entry.remote;
}

} // namespace
} // namespace tarnwick
