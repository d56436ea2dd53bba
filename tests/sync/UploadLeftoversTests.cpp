// Which server files count as upload temporaries, and which of those a run may remove.
#include "remote/UploadTemporaryNames.h"
#include "sync/UploadLeftovers.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Serves as the identifier part of every temporary name in these tests.
constexpr const char* kId = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

TEST(UploadTemporaryNames, OnlyTheExactFormsAreTemporariesAndTheirStampIsRead) {
    const std::string id = kId;
    // Both prefixes accept an optional twelve-character upper-case stamp and a dash before the
    // identifier and ".part". Each case breaks one part of that form and yields nullopt: a suffix,
    // lower case, a missing dash, eleven characters, a non-identifier, no leading dot, the
    // download prefix, a bad identifier character.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {".trwk-0123456789AB-" + id + ".part", "0123456789AB"},
        {".tarnwick-upload-0123456789AB-" + id + ".part", "0123456789AB"},
        {".trwk-" + id + ".part", ""},
        {".tarnwick-upload-" + id + ".part", ""},
        {".trwk-0123456789AB-" + id + ".part.txt", std::nullopt},
        {".trwk-0123456789ab-" + id + ".part", std::nullopt},
        {".trwk-0123456789AB" + id + ".part", std::nullopt},
        {".trwk-0123456789A-" + id + ".part", std::nullopt},
        {".trwk-notes.part", std::nullopt},
        {".trwk-.part", std::nullopt},
        {"trwk-" + id + ".part", std::nullopt},
        {".tarnwick-download-" + id + ".part", std::nullopt},
        {".trwk-" + id.substr(0, 35) + "G.part", std::nullopt},
        {".trwk-" + id.substr(0, 8) + "X" + id.substr(9) + ".part", std::nullopt},
    };
    for (const auto& [name, stamp] : cases)
        EXPECT_EQ(uploadTemporaryStamp(name), stamp) << name;

    // The stamp is the first twelve hex digits of the identity, without the dash and in upper
    // case.
    const auto stamp = driveStamp("a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90");
    EXPECT_EQ(stamp, "A1B2C3D4E5F6");
    const auto name = uploadTemporaryName(kFileTemporaryPrefix, stamp);
    EXPECT_EQ(uploadTemporaryStamp(name), stamp) << name;
    // Two names made with the same stamp differ, so every call gives a new name.
    EXPECT_NE(name, uploadTemporaryName(kFileTemporaryPrefix, stamp));
    EXPECT_EQ(uploadTemporaryStamp(uploadTemporaryName(kWebDAVTemporaryPrefix, "")), "");
    EXPECT_EQ(driveStamp("not an identity"), "");
}

// A temporary carrying this drive's stamp is abandoned whatever its age, even with no mtime. Any
// other temporary must be at least 3600 seconds old: 3599 keeps it, and a missing or future mtime
// keeps it too.
TEST(UploadLeftovers, OwnAreAbandonedAtOnceOthersOnlyWhenAnHourOld) {
    const std::string id = kId;
    const std::int64_t now = 1'800'000'000;
    const std::string own = "0123456789AB";
    struct Case {
        std::string path;
        std::optional<std::int64_t> mtime;
        bool abandoned;
    };
    const std::vector<Case> cases = {
        {".trwk-" + own + "-" + id + ".part", now, true},
        {"a/b/.tarnwick-upload-" + own + "-" + id + ".part", std::nullopt, true},
        {"a/.trwk-FEDCBA987654-" + id + ".part", now - 3599, false},
        {"a/.trwk-FEDCBA987654-" + id + ".part", now - 3600, true},
        {".trwk-FEDCBA987654-" + id + ".part", std::nullopt, false},
        {".trwk-" + id + ".part", now - 60, false},
        {".trwk-" + id + ".part", now - 7200, true},
        {".trwk-" + id + ".part", now + 7200, false}, // a server clock ahead: young
        {".trwk-" + own + "-" + id + ".part.old", now - 7200, false},
        {"a/.trwk-notes.part", now - 7200, false},
    };
    for (const auto& [path, mtime, abandoned] : cases)
        EXPECT_EQ(SyncEngine::isAbandonedUploadLeftover({path, 5, false, mtime}, own, now), abandoned)
            << path;
    // An unmarked drive owns no stamp: nothing of it counts as its own.
    EXPECT_FALSE(SyncEngine::isAbandonedUploadLeftover({".trwk-" + id + ".part", 5, false, now}, "", now));
    // A folder entry with a trailing slash is never abandoned, even when it carries this drive's
    // stamp and is old.
    EXPECT_FALSE(SyncEngine::isAbandonedUploadLeftover(
        {".trwk-" + own + "-" + id + ".part/", 0, true, now - 7200}, own, now));
}

} // namespace
} // namespace tarnwick::test
