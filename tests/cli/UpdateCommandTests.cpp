// `tarnwick-cli update check` against feeds served by the Apache test server.
#include "CliRunner.h"
#include "webdav/WebDAVTestServer.h"

using namespace tarnwick;
using tarnwick::test::runCli;

namespace {

// A minimal appcast with a plain version element, and an enclosure whose name carries the version.
std::string feedOffering(const std::string& version) {
    return "<rss><channel><item><version>" + version +
           "</version><enclosure url=\"https://downloads.example/t-" + version +
           ".tar.gz\"/></item></channel></rss>";
}

class UpdateCommand : public test::IsolatedHomeTest {};

} // namespace

// Exit status 10 means an update is available, 0 means up to date and 1 means the server is
// unavailable.
TEST_F(UpdateCommand, PrintsTheMenuTitleAndExitsWithTheOutcome) {
    const auto server = test::apacheWebDAV();
    ASSERT_TRUE(server) << "the Apache WebDAV test server is not running (tests/servers/apache-webdav.sh)";
    const auto folder = test::uniqueFolderName("cli-updates");
    const auto address = "http://" + server->user + ":" + server->password + "@127.0.0.1/" + folder + "/";
    test::writeFile(server->root / folder / "newer.xml", feedOffering("99.0"));
    test::writeFile(server->root / folder / "older.xml", feedOffering("0.0.9"));
    struct Case {
        std::string feed;
        int exitStatus;
        std::string output;
    };
    // 99.0 and 0.0.9 lie on either side of the built version TARNWICK_VERSION, which is spliced
    // into the expected up-to-date line. A missing file and an empty feed setting both count as
    // unavailable.
    const Case cases[] = {
        {address + "newer.xml", 10,
         "Update to v99.0 now.\nDownload: https://downloads.example/t-99.0.tar.gz\n"},
        {address + "older.xml", 0, "v" TARNWICK_VERSION " is up to date.\n"},
        {address + "missing.xml", 1, "Update server not available.\n"},
        {"", 1, "Update server not available.\n"},
    };
    for (const auto& each : cases) {
        // Each case sets SUFeedURL through the CLI before checking.
        ASSERT_EQ(runCli({"defaults", "set", "SUFeedURL", each.feed}).exitStatus, 0);
        const auto checked = runCli({"update", "check"});
        EXPECT_EQ(checked.exitStatus, each.exitStatus) << each.feed << "\n" << checked.standardError;
        EXPECT_EQ(checked.standardOutput, each.output) << each.feed;
    }
    std::filesystem::remove_all(server->root / folder);
}
