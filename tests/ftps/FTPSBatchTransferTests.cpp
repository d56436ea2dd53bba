// Batches of uploads, downloads and deletions over FTPS against real servers: one curl run for the
// batch, and each file ending as it would alone, whatever happens to its siblings.
#include "FTPSTestServers.h"

#include "platform/Error.h"
#include "remote/RemoteErrors.h"
#include "remote/ftps/FTPSViaCurlClient.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// The failure's message, or "ok".
std::string outcomeOf(const RemoteFileResult& result) {
    if (!result.failure)
        return "ok";
    try {
        std::rethrow_exception(result.failure);
    } catch (const Error& error) {
        return error.message();
    } catch (...) {
        return "not an Error";
    }
}

class FTPSBatchFixture : public FTPSServerTest {
protected:
    std::unique_ptr<FTPSViaCurlClient> connectedClient() {
        auto client = std::make_unique<FTPSViaCurlClient>(true, server_.mode, RemoteCapabilities{},
                                                          recorder.launcher());
        client->connect(server_.host, server_.port, server_.user, server_.password);
        return client;
    }

    std::vector<std::string> temporaryLeftovers(const std::string& relative) const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(onServer(relative)))
            if (item.path().filename().string().starts_with(".trwk-"))
                names.push_back(item.path().filename().string());
        return names;
    }

    RecordingLauncher recorder;
};

class FTPSBatchTest : public FTPSBatchFixture, public ::testing::WithParamInterface<std::string> {};

// A name the server refuses (below a file) and a local file that is gone fail alone; their siblings
// arrive whole, in their folders, with what the server lists for them, all in one curl run.
TEST_P(FTPSBatchTest, UploadsOfABatchEndEachOnTheirOwn) {
    useServer(GetParam());
    seedFile("plain-file", "x");
    seedFile("kept/old.txt", "old content");
    const TemporaryFolder local;
    writeFile(local.path() / "one", "first");
    writeFile(local.path() / "two", std::string(200 * 1024, 't'));
    writeFile(local.path() / "three", "third");
    const auto root = accountRoot();
    const auto client = connectedClient();

    const auto results = client->uploadFiles({{local.path() / "one", root + "/a/one.txt", {}},
                                              {local.path() / "three", root + "/plain-file/three.txt", {}},
                                              {local.path() / "gone", root + "/a/gone.txt", {}},
                                              {local.path() / "two", root + "/b c/two #2.bin", {}},
                                              {local.path() / "one", root + "/kept/old.txt", {}}});

    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(outcomeOf(results[0]), "ok");
    EXPECT_TRUE(outcomeOf(results[1]).starts_with("curl failed (")) << outcomeOf(results[1]);
    EXPECT_NE(outcomeOf(results[2]), "ok");
    EXPECT_EQ(outcomeOf(results[3]), "ok");
    EXPECT_EQ(outcomeOf(results[4]), "ok");
    EXPECT_EQ(readFile(onServer("a/one.txt")), "first");
    EXPECT_EQ(readFile(onServer("b c/two #2.bin")), std::string(200 * 1024, 't'));
    EXPECT_EQ(readFile(onServer("kept/old.txt")), "first");
    EXPECT_FALSE(std::filesystem::exists(onServer("a/gone.txt")));
    for (const auto index : {0, 3, 4}) {
        EXPECT_EQ(results[static_cast<std::size_t>(index)].listed.size, index == 3 ? 200 * 1024 : 5);
        EXPECT_TRUE(results[static_cast<std::size_t>(index)].listed.mtime.has_value());
    }
    EXPECT_EQ(results[3].listed.path, root + "/b c/two #2.bin");
    EXPECT_TRUE(temporaryLeftovers("a").empty());
    EXPECT_TRUE(temporaryLeftovers("b c").empty());
    EXPECT_TRUE(temporaryLeftovers("kept").empty());
    EXPECT_TRUE(temporaryLeftovers("").empty());
    // The batch's run up to the refused file, its continuation, and the removal of the refused file's
    // temporary.
    EXPECT_EQ(recorder.count(), 3u);
}

// A file the server does not have, and ones larger than listed, fail alone: a large one before its
// first byte, a small one once it is read.
TEST_P(FTPSBatchTest, DownloadsOfABatchEndEachOnTheirOwn) {
    useServer(GetParam());
    seedFile("d/one.txt", "0123456789");
    seedFile("d/grown.bin", std::string(2 * 1024 * 1024, 'g'));
    seedFile("d/grown small.bin", std::string(20, 's'));
    seedFile("d/empty.txt", "");
    seedFile("e f/two #2.txt", "second");
    const TemporaryFolder local;
    writeFile(local.path() / "empty", "stale");
    const auto root = accountRoot();
    const auto client = connectedClient();

    const auto results =
        client->downloadFiles({{root + "/d/one.txt", local.path() / "one", 10},
                               {root + "/d/missing.txt", local.path() / "missing", 4},
                               {root + "/d/grown.bin", local.path() / "grown", 1024 * 1024 + 10},
                               {root + "/d/grown small.bin", local.path() / "grown small", 10},
                               {root + "/d/empty.txt", local.path() / "empty", 0},
                               {root + "/e f/two #2.txt", local.path() / "two", std::nullopt}});

    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(outcomeOf(results[0]), "ok");
    EXPECT_NE(outcomeOf(results[1]), "ok");
    EXPECT_NE(outcomeOf(results[2]).find("more than the 1048586 bytes"), std::string::npos)
        << outcomeOf(results[2]);
    EXPECT_NE(outcomeOf(results[3]).find("more than the 10 bytes"), std::string::npos)
        << outcomeOf(results[3]);
    EXPECT_EQ(outcomeOf(results[4]), "ok");
    EXPECT_EQ(outcomeOf(results[5]), "ok");
    EXPECT_EQ(readFile(local.path() / "one"), "0123456789");
    EXPECT_EQ(std::filesystem::file_size(local.path() / "grown"), 0u);
    EXPECT_EQ(readFile(local.path() / "empty"), "");
    EXPECT_EQ(readFile(local.path() / "two"), "second");
    // The missing file and the grown one each end a run; the files after them go in a fresh one.
    EXPECT_EQ(recorder.count(), 3u);
}

// The downloads of a batch share one login: nothing in them makes curl drop the connection. (The
// server whose log records every login; the connection is curl's to keep, whatever the server.)
TEST_F(FTPSBatchFixture, DownloadsOfABatchShareOneLogin) {
    useServer("vsftpd-explicit");
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    for (const auto& name : names)
        seedFile("s/" + name, "content of " + name);
    const TemporaryFolder local;
    const auto root = accountRoot();
    const auto client = connectedClient();
    std::vector<RemoteDownloadRequest> requests;
    for (const auto& name : names)
        requests.push_back({root + "/s/" + name, local.path() / name,
                            static_cast<std::int64_t>(("content of " + name).size())});
    const auto logBefore = std::filesystem::exists(server_.log) ? readFile(server_.log).size() : 0;

    const auto results = client->downloadFiles(requests);

    for (std::size_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(outcomeOf(results[index]), "ok");
        EXPECT_EQ(readFile(local.path() / names[index]), "content of " + names[index]);
    }
    // The sessions that carried these downloads: vsftpd names each session's process in its log, which
    // other tests write to at the same time.
    const auto logDuring = readFile(server_.log).substr(logBefore);
    std::set<std::string> sessions;
    std::istringstream lines(logDuring);
    for (std::string line; std::getline(lines, line);)
        if (const auto pid = line.find("[pid "); pid != std::string::npos &&
                                                 line.find("OK DOWNLOAD") != std::string::npos &&
                                                 line.find(root + "/s/") != std::string::npos)
            sessions.insert(line.substr(pid, line.find(']', pid) - pid));
    EXPECT_EQ(sessions.size(), 1u) << logDuring;
}

// A file already gone counts as deleted; a refusal fails only its own file.
TEST_P(FTPSBatchTest, DeletionsOfABatchEndEachOnTheirOwn) {
    useServer(GetParam());
    seedFile("x/one.txt", "1");
    seedFile("x/two words.txt", "2");
    seedFile("locked/kept.txt", "k");
    const auto root = accountRoot();
    const auto folder = onServer("locked");
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const auto client = connectedClient();

    const auto results = client->deleteFiles({root + "/x/one.txt", root + "/locked/kept.txt",
                                              root + "/x/not there.txt", root + "/x/two words.txt"});
    ::chmod(folder.c_str(), 0777);

    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(outcomeOf(results[0]), "ok");
    EXPECT_NE(outcomeOf(results[1]), "ok");
    EXPECT_EQ(outcomeOf(results[2]), "ok");
    EXPECT_EQ(outcomeOf(results[3]), "ok");
    EXPECT_FALSE(std::filesystem::exists(onServer("x/one.txt")));
    EXPECT_FALSE(std::filesystem::exists(onServer("x/two words.txt")));
    EXPECT_TRUE(std::filesystem::exists(onServer("locked/kept.txt")));
}

// Another computer writes while this one sends its own versions (as the transfer starts): over the file
// the listing showed, and where it showed none. Neither is written over and no temporary stays; a file nobody
// touched is replaced as usual. Alone and in a batch.
TEST_P(FTPSBatchTest, AnUploadLeavesAloneWhatAnotherComputerWroteDuringItsTransfer) {
    useServer(GetParam());
    const TemporaryFolder local;
    writeFile(local.path() / "mine", "this computer's version");
    const std::string changed = remote_errors::changedOnServer().message();
    for (const std::string way : {"alone", "batch"}) {
        seedFile(way + "/edited.txt", "v1");
        seedFile(way + "/calm.txt", "v1");
        const auto root = accountRoot() + "/" + way;
        std::function<void()> duringATransfer;
        auto client = std::make_unique<FTPSViaCurlClient>(
            true, server_.mode, RemoteCapabilities{},
            [&, inner = recorder.launcher()](const ChildProcessRequest& request) {
                const auto& arguments = request.arguments;
                if ((std::find(arguments.begin(), arguments.end(), "-T") != arguments.end() ||
                     request.standardInput.find("--upload-file") != std::string::npos) &&
                    duringATransfer)
                    std::exchange(duringATransfer, nullptr)();
                return inner(request);
            });
        client->connect(server_.host, server_.port, server_.user, server_.password);
        UploadTarget listed[2];
        for (const auto& entry : client->listRecursive(root).entries)
            listed[entry.path == "calm.txt"] =
                UploadTarget::file(entry.size, entry.mtime, entry.etag, entry.timePrecisionSeconds);
        const std::vector<RemoteUploadRequest> requests = {
            {local.path() / "mine", root + "/edited.txt", listed[0]},
            {local.path() / "mine", root + "/new.txt", UploadTarget::nothing()},
            {local.path() / "mine", root + "/calm.txt", listed[1]}};
        const auto otherComputerWrites = [&] {
            seedFile(way + "/edited.txt", "the other computer's edit, longer");
            seedFile(way + "/new.txt", "the other computer's new file");
        };

        std::vector<std::string> outcomes;
        if (way == "batch") {
            duringATransfer = otherComputerWrites;
            for (const auto& result : client->uploadFiles(requests))
                outcomes.push_back(outcomeOf(result));
        } else {
            for (const auto& request : requests) {
                duringATransfer =
                    request.remotePath.ends_with("calm.txt") ? std::function<void()>() : otherComputerWrites;
                try {
                    client->uploadIfUnchanged(request.localFile, request.remotePath, request.target);
                    outcomes.push_back("ok");
                } catch (const Error& error) {
                    outcomes.push_back(error.message());
                }
            }
        }

        EXPECT_EQ(outcomes, (std::vector<std::string>{changed, changed, "ok"})) << way;
        EXPECT_EQ(readFile(onServer(way + "/edited.txt")), "the other computer's edit, longer") << way;
        EXPECT_EQ(readFile(onServer(way + "/new.txt")), "the other computer's new file") << way;
        EXPECT_EQ(readFile(onServer(way + "/calm.txt")), "this computer's version") << way;
        EXPECT_TRUE(temporaryLeftovers(way).empty()) << way;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPSBatchTest,
                         ::testing::Values("vsftpd-explicit", "vsftpd-implicit", "proftpd"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

class FTPSAwkwardBatchTest : public FTPSBatchTest {};

// Where the host refuses renames, every file of the batch still arrives under its name, no temporary
// stays, and the log says so once; a file over the quota leaves the old one whole and its sibling
// arrives.
TEST_F(FTPSAwkwardBatchTest, RefusedRenamesAndAQuotaFailOnlyTheirFiles) {
    useServer("proftpd");
    seedDirectory("refuses-rename");
    seedFile("quota-1k/report.txt", "the old report");
    const TemporaryFolder local;
    writeFile(local.path() / "one", "first");
    writeFile(local.path() / "two", "second");
    writeFile(local.path() / "big", std::string(64 * 1024, 'n'));
    writeFile(local.path() / "small", "small");
    const auto root = accountRoot();
    const auto client = connectedClient();

    const auto renamed = client->uploadFiles({{local.path() / "one", root + "/refuses-rename/one.txt", {}},
                                              {local.path() / "two", root + "/refuses-rename/two.txt", {}}});
    // A client of its own: this one now sends straight to the final names.
    const auto quota =
        connectedClient()->uploadFiles({{local.path() / "big", root + "/quota-1k/report.txt", {}},
                                        {local.path() / "small", root + "/quota-1k/small.txt", {}}});

    EXPECT_EQ(outcomeOf(renamed[0]), "ok");
    EXPECT_EQ(outcomeOf(renamed[1]), "ok");
    EXPECT_EQ(readFile(onServer("refuses-rename/one.txt")), "first");
    EXPECT_EQ(readFile(onServer("refuses-rename/two.txt")), "second");
    EXPECT_TRUE(temporaryLeftovers("refuses-rename").empty());
    const auto log = debugLog();
    const std::string refused = "the server refused to rename an upload into place";
    EXPECT_NE(log.find(refused), std::string::npos);
    EXPECT_EQ(log.find(refused), log.rfind(refused));

    EXPECT_NE(outcomeOf(quota[0]), "ok");
    EXPECT_EQ(outcomeOf(quota[1]), "ok");
    EXPECT_EQ(readFile(onServer("quota-1k/report.txt")), "the old report");
    EXPECT_EQ(readFile(onServer("quota-1k/small.txt")), "small");
    EXPECT_TRUE(temporaryLeftovers("quota-1k").empty());
}

} // namespace
} // namespace tarnwick::test
