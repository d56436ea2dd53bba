// What the client hands to curl and how it reads curl's answers, with a scripted process launcher:
// for the replies no real server gives on demand (425, time-outs) and for launch failures.
#include "remote/ftps/FTPSViaCurlClient.h"

#include "config/TemporaryPlace.h"
#include "platform/Error.h"
#include "remote/RemoteErrors.h"
#include "support/TestSupport.h"
#include "sync/SyncStorageErrorDetector.h"

#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Stands in for starting processes. Each launch is recorded, then answered with the next queued
// result, or with a default-constructed result once the queue is empty. Listing results also write
// their folder answers into the files the run's "-o" arguments name.
class ScriptedLauncher {
public:
    // What one folder of a listing run answers: curl's status for it and the listing it wrote.
    using FolderReply = std::pair<int, std::string>;
    struct Result {
        // Exit status and output returned to the client as if curl had run.
        ChildProcessResult result;
        // For a listing run: written to the run's "-o" files in order, with curl's status lines.
        std::optional<std::vector<FolderReply>> folders;
    };
    // Each launch takes the next result; a launch of a program in `unstartable` throws instead.
    std::deque<Result> results;
    // Compared with arguments[0], the program path of a launch.
    std::vector<std::string> unstartable;
    // Every launch in order, including those that threw, so a test can count a failed direct
    // start.
    std::vector<ChildProcessRequest> requests;

    // The returned function captures this, so it must not be called after this launcher is gone;
    // the fixture keeps both alive for the whole test.
    ftps::ProcessLauncher launcher() {
        return [this](const ChildProcessRequest& request) {
            // Recorded before the unstartable check, so a launch that throws still appears in
            // requests.
            requests.push_back(request);
            if (std::find(unstartable.begin(), unstartable.end(), request.arguments[0]) != unstartable.end())
                throw Error("POSIX", 2, "start " + request.arguments[0] + ": No such file or directory");
            Result next;
            // Results are consumed in FIFO order, one per launch, whatever the launch was for.
            if (!results.empty()) {
                next = results.front();
                results.pop_front();
            }
            // The files are written before the result returns, so they exist by the time the
            // client reads them.
            if (next.folders)
                writeListingAnswers(request.arguments, *next.folders, next.result);
            return next.result;
        };
    }
    // An ordinary run: an exit status and the output the client parses, with no listing files.
    void reply(int status, std::string output = {}) {
        ChildProcessResult result;
        result.exitStatus = status;
        result.standardOutput = std::move(output);
        results.push_back({result, std::nullopt});
    }
    // One listing run over as many folders as `folders` names.
    void replyListing(std::vector<FolderReply> folders) {
        ChildProcessResult result;
        // curl's exit status for a run is taken from its last folder, or 0 for none. For example
        // {{9, ""}, {0, "…"}} exits 0 even though the first folder failed.
        result.exitStatus = folders.empty() ? 0 : folders.back().first;
        results.push_back({result, std::move(folders)});
    }
    // Requires at least one recorded launch.
    const std::vector<std::string>& lastArguments() const { return requests.back().arguments; }

private:
    // Pairs each "-o" argument with the next folder reply and stops when either runs out. index +
    // 1 < size guarantees the path after "-o" exists.
    static void writeListingAnswers(const std::vector<std::string>& arguments,
                                    const std::vector<FolderReply>& folders, ChildProcessResult& result) {
        std::size_t folder = 0;
        for (std::size_t index = 0; index + 1 < arguments.size() && folder < folders.size(); ++index) {
            if (arguments[index] != "-o")
                continue;
            const auto& [status, listing] = folders[folder++];
            // A failed folder or an empty listing leaves no file at all, so the client sees an
            // empty answer as a missing file.
            if (status == 0 && !listing.empty())
                test::writeFile(arguments[index + 1], listing);
            // One "trwk-exit N" line per folder on standard output carries that folder's own
            // status.
            result.standardOutput += "trwk-exit " + std::to_string(status) + "\n";
        }
    }
};

// Runs with an isolated home folder and a scripted launcher, so no test reaches a network or real
// curl.
class FTPSClientCommandTest : public test::IsolatedHomeTest {
protected:
    std::unique_ptr<FTPSViaCurlClient>
    connectedClient(FTPSMode mode = FTPSMode::explicitTLS, bool verify = true,
                    FTPSListStrategy strategy = FTPSListStrategy::unknown) {
        RemoteCapabilities capabilities;
        capabilities.ftpsListStrategy = strategy;
        auto client = std::make_unique<FTPSViaCurlClient>(verify, mode, capabilities, process.launcher());
        // connect starts no process: tests count requests from the first operation. The password
        // holds both quote characters to test escaping.
        client->connect("ftp.example.org", 2121, "anna", "pa'ss\"word");
        return client;
    }
    // A local file to upload.
    std::string localFile(const std::string& name, const std::string& content = "content") {
        test::writeFile(local.path() / name, content);
        return (local.path() / name).string();
    }
    // Matches whole arguments only, so tests look for complete strings such as "-RNTO naïve
    // #1.txt".
    static bool contains(const std::vector<std::string>& arguments, const std::string& value) {
        return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
    }
    ScriptedLauncher process;
    test::TemporaryFolder local;
};

TEST_F(FTPSClientCommandTest, ArgumentSetsFollowModeAndCertificateChecking) {
    struct Case {
        FTPSMode mode;
        bool verify;
        std::vector<std::string> base, download;
        std::string baseURL;
    };
    // Base arguments always start with "-4" and "--disable-epsv". Explicit TLS adds "--ssl-reqd",
    // and not verifying adds "--insecure". Implicit TLS instead uses the ftps scheme and no
    // "--ssl-reqd". Download arguments are the base ones without the first two.
    const std::vector<Case> cases = {
        {FTPSMode::explicitTLS,
         false,
         {"-4", "--disable-epsv", "--ssl-reqd", "--insecure"},
         {"--ssl-reqd", "--insecure"},
         "ftp://ftp.example.org:2121"},
        {FTPSMode::explicitTLS,
         true,
         {"-4", "--disable-epsv", "--ssl-reqd"},
         {"--ssl-reqd"},
         "ftp://ftp.example.org:2121"},
        {FTPSMode::implicitTLS, true, {"-4", "--disable-epsv"}, {}, "ftps://ftp.example.org:2121"},
        {FTPSMode::implicitTLS,
         false,
         {"-4", "--disable-epsv", "--insecure"},
         {"--insecure"},
         "ftps://ftp.example.org:2121"},
    };
    for (const auto& testCase : cases) {
        const auto client = connectedClient(testCase.mode, testCase.verify);
        EXPECT_EQ(client->curlBaseArgs(), testCase.base);
        EXPECT_EQ(client->curlDownloadArgs(), testCase.download);
        EXPECT_EQ(client->baseURL(), testCase.baseURL);
    }
}

TEST_F(FTPSClientCommandTest, EveryOperationBeforeConnectFailsWithNotConnected) {
    FTPSViaCurlClient client(true, FTPSMode::explicitTLS, {}, process.launcher());
    const std::vector<std::function<void()>> operations = {
        [&] { client.listRecursive("/"); },           [&] { client.download("a", "/tmp/never-written"); },
        [&] { client.upload("/etc/hostname", "a"); }, [&] { client.deleteFile("a"); },
        [&] { client.createDirectory("a"); },
    };
    // Each operation must throw FTPS code 1 before it launches anything.
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "operation succeeded without connect";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), "FTPS");
            EXPECT_EQ(error.code(), 1);
            EXPECT_EQ(error.message(), "Not connected");
        }
    }
    EXPECT_TRUE(process.requests.empty());
    // diskSpace has no such failure: before connect it answers nullopt.
    EXPECT_EQ(client.diskSpace("/"), std::nullopt);
}

TEST_F(FTPSClientCommandTest, CredentialsTravelOnStandardInputOnly) {
    const auto client = connectedClient();
    process.reply(0);
    client->upload(localFile("local-name.bin"), "/Docs/2026/report.pdf");
    const auto& request = process.requests.back();
    EXPECT_EQ(request.arguments[0], "/usr/bin/curl");
    // "-q" has to be curl's first argument to stop it reading a user config file.
    EXPECT_EQ(request.arguments[1], "-q");
    for (const auto& argument : request.arguments) {
        EXPECT_EQ(argument.find("pa'ss"), std::string::npos) << argument;
        EXPECT_NE(argument, "-u");
    }
    // The user and password reach curl through its config on standard input ("-K"), never on the
    // command line where other processes could read them. Inside the quoted value a double quote
    // becomes \" and a single quote stays as it is, so pa'ss"word is written as
    // "anna:pa'ss\"word".
    EXPECT_EQ(request.standardInput, "user = \"anna:pa'ss\\\"word\"\n");
    EXPECT_TRUE(contains(request.arguments, "-K"));
    ASSERT_TRUE(request.environment.has_value());
    // The child gets an environment of its own, without https_proxy.
    EXPECT_EQ(request.environment->count("https_proxy"), 0u);
}

// The file goes to a hidden name in the target's folder and is renamed to the remote path's name.
TEST_F(FTPSClientCommandTest, UploadsGoToAHiddenNameBesideTheTargetAndAreRenamedIntoPlace) {
    const auto client = connectedClient();
    process.reply(0);
    // The path's folder is percent-encoded in the URL, with É as %C3%89 and a space as %20. The
    // RNFR and RNTO arguments carry raw names.
    client->upload(localFile(".encrypted-temp"), "/Docs/Été 2026/naïve #1.txt");
    const auto& arguments = process.lastArguments();
    const std::string folderURL = "ftp://ftp.example.org:2121/Docs/%C3%89t%C3%A9%202026/";
    // The transfer goes to a ".trwk-" name in the target's own folder, so the rename stays inside
    // that folder.
    ASSERT_TRUE(arguments.back().starts_with(folderURL + ".trwk-")) << arguments.back();
    const auto temporaryName = arguments.back().substr(folderURL.size());
    EXPECT_TRUE(temporaryName.ends_with(".part")) << temporaryName;
    // The "-" prefix makes curl send the rename after the transfer, so it only happens once the
    // whole file is stored.
    EXPECT_TRUE(contains(arguments, "-RNFR " + temporaryName));
    EXPECT_TRUE(contains(arguments, "-RNTO naïve #1.txt"));
    EXPECT_TRUE(contains(arguments, "--ftp-create-dirs"));
    const auto source = std::find(arguments.begin(), arguments.end(), "-T") + 1;
    ASSERT_NE(source, arguments.end());
    // The source path must be a /proc/ path, not the local file's own path.
    EXPECT_TRUE(source->starts_with("/proc/"))
        << "curl reads a snapshot of the file, not the file: " << *source;

    process.reply(0);
    // A relative path with no folder puts the temporary name at the server's root.
    client->upload(localFile("x"), "top.txt");
    EXPECT_TRUE(process.lastArguments().back().starts_with("ftp://ftp.example.org:2121/.trwk-"));
    EXPECT_TRUE(contains(process.lastArguments(), "-RNTO top.txt"));
}

// A failed transfer leaves no hidden leftover: its temporary name is removed in a run of its own.
TEST_F(FTPSClientCommandTest, AFailedTransferRemovesItsTemporaryName) {
    const auto client = connectedClient();
    process.reply(55, "curl: (55) Failed sending data to the peer");
    EXPECT_THROW(client->upload(localFile("x"), "a/b.txt"), Error);
    // A failed transfer costs two runs: the failed one and a cleanup run.
    ASSERT_EQ(process.requests.size(), 2u);
    const auto& transferURL = process.requests[0].arguments.back();
    const auto temporaryName = transferURL.substr(transferURL.rfind('/') + 1);
    // The "*" prefix tells curl to ignore a failure of this DELE. The path is relative to the
    // root, with no leading slash.
    EXPECT_TRUE(contains(process.requests[1].arguments, "*DELE a/" + temporaryName));
}

// A server that stores the file but refuses the rename gets it under the real name, its temporary
// removed; later uploads of the run skip the attempt.
TEST_F(FTPSClientCommandTest, ARefusedRenameFallsBackToADirectUpload) {
    const auto client = connectedClient();
    // Exit 21 with a 553 reply to the rename means the file was stored but could not be moved into
    // place.
    process.reply(21,
                  "< 553 Rename/move failure: Permission denied\ncurl: (21) QUOT command failed with 553");
    process.reply(0);
    client->upload(localFile("x"), "/a/b.txt");
    ASSERT_EQ(process.requests.size(), 2u);
    const auto& transferURL = process.requests[0].arguments.back();
    const auto temporaryName = transferURL.substr(transferURL.rfind('/') + 1);
    // The second run sends the file straight to its final URL and removes the temporary in the
    // same run.
    EXPECT_EQ(process.requests[1].arguments.back(), "ftp://ftp.example.org:2121/a/b.txt");
    EXPECT_TRUE(contains(process.requests[1].arguments, "*DELE a/" + temporaryName));

    process.reply(0);
    client->upload(localFile("x"), "c.txt");
    ASSERT_EQ(process.requests.size(), 3u);
    // The refusal is remembered by the client, so the next upload needs one run with no temporary.
    EXPECT_EQ(process.lastArguments().back(), "ftp://ftp.example.org:2121/c.txt");
}

TEST_F(FTPSClientCommandTest, UploadFailureNamesTheRejectedDataConnection) {
    const auto client = connectedClient();
    struct Case {
        int status;
        std::string output;
        std::string message;
    };
    // Exit 18 with a 425 reply, or curl's own "Unable to build data connection" text, gives the
    // explanatory message. Any other output is quoted with leading spaces and the trailing newline
    // trimmed, as in "curl failed (18): < 451 Local error". Every case fails with code 50.
    const std::vector<Case> cases = {
        {18, "< 425 Can't open data connection.",
         "Server rejected the data connection (425). The same account works from other FTP clients on this "
         "computer. Please ask your host to check ProFTPD and firewall for passive data connections, or use "
         "SFTP if your host supports it."},
        {18, "Unable to build data connection: refused", "Server rejected the data connection (425)."},
        {18, "  < 451 Local error\n", "curl failed (18): < 451 Local error"},
        {25, "< 553 Could not create file.", "curl failed (25): < 553 Could not create file."},
    };
    for (const auto& testCase : cases) {
        // One reply per case: the cleanup run after each failure finds the queue empty and gets a
        // default result.
        process.reply(testCase.status, testCase.output);
        try {
            client->upload(localFile("x"), "a/b.txt");
            ADD_FAILURE() << "upload succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), 50);
            EXPECT_TRUE(error.message().starts_with(testCase.message)) << error.message();
        }
    }
}

TEST_F(FTPSClientCommandTest, DeleteSendsTheWholePathAndChecksTheReply) {
    const auto client = connectedClient();
    process.reply(0, "< 250 Delete operation successful.");
    client->deleteFile("/Docs/sub dir/old.txt");
    // The DELE carries the whole path relative to the root, unencoded, while the URL names the
    // folder percent-encoded and ends in '/'.
    EXPECT_TRUE(contains(process.lastArguments(), "DELE Docs/sub dir/old.txt"));
    EXPECT_EQ(process.lastArguments().back(), "ftp://ftp.example.org:2121/Docs/sub%20dir/");

    // A clean exit is not enough: without a success reply in the output the delete fails with code
    // 40 and quotes the reply.
    process.reply(0, "< 150 Here comes the listing");
    try {
        client->deleteFile("x.txt");
        ADD_FAILURE() << "delete without a success reply succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 40);
        EXPECT_EQ(error.message(), "DELE failed: < 150 Here comes the listing");
    }
    // A nonzero exit instead fails with code 50 and names only the status.
    process.reply(21, "curl: (21) QUOT command failed with 550");
    try {
        client->deleteFile("x.txt");
        ADD_FAILURE() << "failed delete succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 50);
        EXPECT_EQ(error.message(), "DELE failed (21)");
    }
}

TEST_F(FTPSClientCommandTest, PathsThatWouldSmuggleACommandAreRefused) {
    const auto client = connectedClient();
    // A CR or LF in a path would end the quoted command and start another, so such paths are
    // refused before any process starts.
    EXPECT_THROW(client->deleteFile("a\r\nRMD important"), Error);
    EXPECT_THROW(client->createDirectory("new\nDELE x"), Error);
    EXPECT_TRUE(process.requests.empty());
}

TEST_F(FTPSClientCommandTest, CreateDirectoryStoresAndRemovesAPlaceholder) {
    const auto client = connectedClient();
    // An empty path means the root, which already exists, so nothing is launched.
    client->createDirectory("");
    EXPECT_TRUE(process.requests.empty());

    process.reply(0);
    process.reply(0);
    client->createDirectory("/A/B C");
    ASSERT_EQ(process.requests.size(), 2u);
    // The folder comes into being by storing an empty ".keep" file under it, and a second run
    // deletes that file.
    EXPECT_EQ(process.requests[0].arguments.back(), "ftp://ftp.example.org:2121/A/B%20C/.keep");
    EXPECT_TRUE(contains(process.requests[1].arguments, "DELE A/B C/.keep"));
    // Depends on the argument order: the empty local file sits four places before the URL.
    const auto emptyFile = process.requests[0].arguments[process.requests[0].arguments.size() - 4];
    EXPECT_TRUE(emptyFile.starts_with(PrivateTemporaryFolder::place().string())) << emptyFile;
    // The empty source file is gone once the call returns.
    EXPECT_FALSE(std::filesystem::exists(emptyFile)) << "placeholder file left behind";

    // Folders made before, and those the last listing showed, are not made again.
    process.requests.clear();
    // "A/B C/" matches the folder just made despite the trailing slash, and "/A" counts as made
    // because it is a parent of it.
    client->createDirectory("A/B C/");
    client->createDirectory("/A");
    EXPECT_TRUE(process.requests.empty());
    process.replyListing({{0, "type=dir; x\r\n"}});
    process.replyListing({{0, ""}});
    // The listing runs for /top and for its sub-folder x; x, seen in the listing, then needs no
    // run of its own.
    client->listRecursive("/top");
    client->createDirectory("/top/x");
    EXPECT_EQ(process.requests.size(), 2u) << "the two listing runs only";

    process.reply(9, "curl: (9) Server denied you to change to the given directory");
    try {
        client->createDirectory("denied");
        ADD_FAILURE() << "failed create succeeded";
    } catch (const Error& error) {
        // The failure message quotes curl's output in full.
        EXPECT_EQ(error.message(),
                  "Create dir failed: curl: (9) Server denied you to change to the given directory");
    }
}

TEST_F(FTPSClientCommandTest, DownloadFailuresByExitStatus) {
    const auto client = connectedClient();
    const auto target = std::filesystem::temp_directory_path() / "tarnwick-ftps-download-test";
    const std::vector<std::pair<int, std::string>> cases = {
        {28, "Timeout: server did not send data within 0s"}, // the time it took, not a fixed figure
        {78, "curl exit 78"},
    };
    for (const auto& [status, message] : cases) {
        process.reply(status);
        try {
            client->download("/a b/é.txt", target);
            ADD_FAILURE() << "download succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), 50);
            EXPECT_EQ(error.message(), message);
        }
    }
    // The download URL percent-encodes both the folder and the file name.
    EXPECT_EQ(process.lastArguments().back(), "ftp://ftp.example.org:2121/a%20b/%C3%A9.txt");
    // Standard error stays separate for downloads.
    EXPECT_FALSE(process.requests.back().mergeStandardError);
    std::filesystem::remove(target);
}

TEST_F(FTPSClientCommandTest, BashRunsCurlWhenCurlCannotBeStartedDirectly) {
    const auto client = connectedClient();
    process.unstartable = {"/usr/bin/curl"};
    process.reply(0, "< 250 ok");
    client->deleteFile("it's.txt");
    // The first request is the failed direct start; the second runs curl through bash.
    ASSERT_EQ(process.requests.size(), 2u);
    const auto& viaBash = process.requests[1].arguments;
    ASSERT_EQ(viaBash.size(), 4u);
    EXPECT_EQ(viaBash[0], "/bin/bash");
    EXPECT_EQ(viaBash[1], "-l");
    EXPECT_EQ(viaBash[2], "-c");
    // A login shell runs "exec" with each argument in single quotes, so the command line reaches
    // curl unchanged.
    EXPECT_TRUE(viaBash[3].starts_with("exec /usr/bin/curl '-q' '-4' "));
    // A single quote inside an argument is written as '\'', closing the quote, adding an escaped
    // quote and reopening.
    EXPECT_NE(viaBash[3].find("'DELE it'\\''s.txt'"), std::string::npos) << viaBash[3];
    // The retry sends the same standard input, credentials included.
    EXPECT_EQ(process.requests[1].standardInput, process.requests[0].standardInput);

    process.unstartable = {"/usr/bin/curl", "/bin/bash"};
    // When bash cannot be started either, the operation throws.
    EXPECT_THROW(client->deleteFile("x"), Error);
}

// "Jan 1 2025" in an ls line: a date alone, in UTC.
constexpr std::int64_t kJanuaryFirst2025 = 1'735'689'600;
RemoteListingEntry listedOnJanuaryFirst2025(const std::string& path, std::int64_t size) {
    // The precision is a day because an ls line showing a year has no time of day.
    return {path, size, false, kJanuaryFirst2025, true, {}, 86'400};
}

// Answers of misbehaving servers, which the test servers cannot be made to give.
TEST_F(FTPSClientCommandTest, AnEmptyAnswerToListDashAIsCheckedWithAPlainList) {
    // The strategy is set to list, so MLSD is never tried.
    const auto client = connectedClient(FTPSMode::explicitTLS, true, FTPSListStrategy::list);
    process.replyListing({{0, ""}});
    process.replyListing({{0, "-rw-r--r-- 1 u g 5 Jan 1 2025 kept.txt\r\n"}});
    const auto listing = client->listRecursive("/");
    ASSERT_EQ(process.requests.size(), 2u);
    // The first run asks with "LIST -a". Its empty answer is not trusted as an empty folder, so a
    // second run lists again with plain LIST and no "-X" command.
    EXPECT_TRUE(contains(process.requests[0].arguments, "LIST -a"));
    EXPECT_FALSE(contains(process.requests[1].arguments, "-X"));
    EXPECT_EQ(listing.entries, (std::vector{listedOnJanuaryFirst2025("kept.txt", 5)}));
    EXPECT_TRUE(listing.unreadableDirectories.empty());
}

// An MLSD answer with no lines at all is an empty folder; a server without MLSD is asked once, and
// each folder of a run keeps its own outcome.
TEST_F(FTPSClientCommandTest, MLSDIsTriedOnceAndAnEmptyAnswerIsAnEmptyFolder) {
    const auto client = connectedClient();
    // The first run lists the root; both sub-folders it finds are listed together in the second
    // run.
    process.replyListing({{0, "type=dir; empty\r\ntype=dir; full\r\n"}});
    process.replyListing({{0, ""}, {0, "type=file;size=3;modify=20250101000007; f.txt\r\n"}});
    // Directory paths end in '/' and have no time. The modify value 20250101000007 is
    // kJanuaryFirst2025 + 7, with no day precision because MLSD gives seconds.
    EXPECT_EQ(client->listRecursive("/").entries,
              (std::vector<RemoteListingEntry>{{"empty/", 0, true, std::nullopt},
                                               {"full/", 0, true, std::nullopt},
                                               {"full/f.txt", 3, false, kJanuaryFirst2025 + 7}}));
    ASSERT_EQ(process.requests.size(), 2u) << "no LIST run for the empty folder";

    const auto other = connectedClient();
    process.requests.clear();
    // This client's MLSD run fails with status 19, so it falls back to LIST and does not ask MLSD
    // again.
    process.replyListing({{19, ""}});
    process.replyListing(
        {{0, "drwx------ 2 u g 4096 Jan 1 2025 a\r\ndrwx------ 2 u g 4096 Jan 1 2025 b\r\n"}});
    // a/ is refused and b/ is listed, each folder keeping its own status in the shared run.
    process.replyListing({{9, ""}, {0, "-rw-r--r-- 1 u g 1 Jan 1 2025 in b\r\n"}});
    // A fourth run, refused as well, leaves a/ unreadable while b/'s entry stays.
    process.replyListing({{9, ""}});
    const auto listing = other->listRecursive("/");
    EXPECT_EQ(listing.entries, (std::vector<RemoteListingEntry>{{"a/", 0, true, std::nullopt},
                                                                {"b/", 0, true, std::nullopt},
                                                                listedOnJanuaryFirst2025("b/in b", 1)}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"a/"});
    ASSERT_EQ(process.requests.size(), 4u);
    EXPECT_TRUE(contains(process.requests[0].arguments, "MLSD"));
    for (std::size_t run = 1; run < 4; ++run)
        EXPECT_FALSE(contains(process.requests[run].arguments, "MLSD")) << run;
    EXPECT_EQ(std::count(process.requests[2].arguments.begin(), process.requests[2].arguments.end(), "-o"), 2)
        << "both sub-folders in one run";
}

TEST_F(FTPSClientCommandTest, FoldersShownIncompletelyAreUnreadableNotEmpty) {
    const auto client = connectedClient(FTPSMode::explicitTLS, true, FTPSListStrategy::list);
    // The root answer ends in a line no parser reads, so top.txt, which comes right before it, is
    // dropped and "/" is unreadable.
    process.replyListing({{0, "01-02-25  10:00AM       <DIR>          sub\r\n"
                              "01-02-25  10:00AM                   12 top.txt\r\n"
                              "something no parser reads\r\n"}});
    // In sub/ the first line is unreadable, but inside.txt comes after it and is kept, with sub/
    // marked unreadable.
    process.replyListing({{0, "+i8388621.48594,m825718503,r,s280,\tdjb.html\r\n"
                              "01-02-25  10:00AM                    3 inside.txt\r\n"}});
    const auto listing = client->listRecursive("/");
    // 10:00 on 2 January 2025, to the minute.
    const RemoteListingEntry inside{
        "sub/inside.txt", 3, false, kJanuaryFirst2025 + 86'400 + 36'000, true, {}, 60};
    EXPECT_EQ(listing.entries, (std::vector<RemoteListingEntry>{{"sub/", 0, true, std::nullopt}, inside}))
        << "an entry right before a line nothing reads may be the first half of a name";
    // Unreadable folders are listed so that they are not mistaken for empty ones.
    EXPECT_EQ(listing.unreadableDirectories, (std::vector<std::string>{"/", "sub/"}));
}

// curl's exit 9: the server refused to change into the folder.
TEST_F(FTPSClientCommandTest, ASubFolderRefusingCWDIsUnreadableTheTopFailsTheListing) {
    const auto client = connectedClient(FTPSMode::explicitTLS, true, FTPSListStrategy::list);
    // locked/ is listed in the root, and the two replies of 9 are both refusals to open it.
    process.replyListing(
        {{0, "drwx------ 2 u g 4096 Jan 1 2025 locked\r\n-rw-r--r-- 1 u g 1 Jan 1 2025 a.txt\r\n"}});
    process.replyListing({{9, ""}});
    process.replyListing({{9, ""}});
    const auto listing = client->listRecursive("/");
    EXPECT_EQ(listing.entries, (std::vector<RemoteListingEntry>{{"locked/", 0, true, std::nullopt},
                                                                listedOnJanuaryFirst2025("a.txt", 1)}));
    // A refused sub-folder becomes unreadable and the rest of the listing stands.
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"locked/"});

    process.replyListing({{9, ""}});
    process.replyListing({{9, ""}});
    try {
        // When the folder that was asked for is itself refused, the whole listing throws.
        client->listRecursive("/gone");
        ADD_FAILURE() << "listing a top folder the server refuses succeeded";
    } catch (const Error& error) {
        // What happened for the user; curl's code stays in the cause, for the log.
        EXPECT_EQ(error.message(), "The server would not open the folder \"/gone\".");
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_EQ(error.underlying()->message(), "curl list failed (9)");
    }
}

TEST_F(FTPSClientCommandTest, ServerRepliesMapToTheSharedFailures) {
    const auto client = connectedClient();
    // Clears the queue and queues the failing reply plus a success for any second run. It then
    // maps the error both to the shared RemoteFailure and to the sync storage classification.
    const auto failureOf = [&](int status, const std::string& output, auto operation) {
        process.results.clear();
        process.reply(status, output);
        process.reply(0); // the delete's existence probe, where there is one
        try {
            operation();
        } catch (const Error& error) {
            return std::make_pair(remoteFailureOf(error), SyncStorageErrorDetector::classify(error));
        }
        ADD_FAILURE() << "did not fail: " << output;
        return std::make_pair(RemoteFailure::other, std::optional<SyncStorageIssue>());
    };
    const auto upload = [&] { client->upload("/etc/hostname", "a.txt"); };
    // A 552 reply to STOR means the server's storage is full, for both mappings.
    EXPECT_EQ(
        failureOf(25, "> STOR a.txt\n< 552 Disk quota exceeded\n", upload),
        std::make_pair(RemoteFailure::serverStorageFull, std::optional(SyncStorageIssue::remoteDiskFull)));
    // A 553 reply means the server would not create the file, which maps to permissionDenied.
    EXPECT_EQ(failureOf(25, "> STOR a.txt\n< 553 Could not create file.\n", upload).first,
              RemoteFailure::permissionDenied);
    EXPECT_EQ(failureOf(7, "Failed to connect", upload).first, RemoteFailure::notConnected);
    EXPECT_EQ(failureOf(28, "Operation timed out", [&] { client->deleteFile("a.txt"); }).first,
              RemoteFailure::timedOut);
}

} // namespace
} // namespace tarnwick
