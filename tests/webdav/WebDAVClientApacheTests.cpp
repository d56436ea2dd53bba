// WebDAVClient against the real Apache WebDAV server of tests/servers/apache-webdav.sh.
#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/UserDefaults.h"
#include "remote/RemoteErrors.h"
#include "remote/webdav/WebDAVClient.h"
#include "webdav/WebDAVTestServer.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using ::testing::HasSubstr;

namespace {

// Paths in the order the listing holds them. Folder paths end in "/".
std::vector<std::string> pathsOf(const RemoteListing& listing) {
    std::vector<std::string> paths;
    for (const auto& entry : listing.entries)
        paths.push_back(entry.path);
    return paths;
}

// Returns the first entry whose path matches exactly, or null if none does.
const RemoteListingEntry* find(const RemoteListing& listing, const std::string& path) {
    for (const auto& entry : listing.entries) {
        if (entry.path == path)
            return &entry;
    }
    return nullptr;
}

std::string randomBytes(std::size_t size) {
    // The fixed seed gives the same bytes on every call and every run. The bytes span all char
    // values, NUL included.
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Returns the Error that the action throws. If nothing is thrown, it records a failure and returns
// a placeholder.
template <typename Action> Error errorOf(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "the operation did not fail";
    return Error("none", 0, "");
}

class ApacheWebDAVClientTest : public test::IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        const auto found = test::apacheWebDAV();
        ASSERT_TRUE(found) << "the Apache WebDAV test server is not running (tests/servers/apache-webdav.sh)";
        server = *found;
        ::setenv("SSL_CERT_FILE", server.caFile.c_str(), 1);
        // Debug logging is turned on so that tests can look for the client's request and response
        // lines in FPLog.
        UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
        // Each test works in its own new folder on the server, and SetUp checks that the folder
        // starts empty.
        root = "/" + test::uniqueFolderName("client");
        client.connect(server.host, server.port, server.user, server.password);
        client.createDirectory(root);
        ASSERT_TRUE(client.listRecursive(root).entries.empty());
    }

    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        // The server's error log is printed only for a failing test, and only if the log exists.
        if (HasFailure() && std::filesystem::exists(server.errorLog))
            std::cerr << "--- Apache error log\n" << test::readFile(server.errorLog);
        IsolatedHomeTest::TearDown();
    }

    void put(const std::string& rel, const std::string& content) {
        // Every upload goes through the same local temporary file, which is written again each
        // time.
        const auto local = home() / "upload.tmp";
        test::writeFile(local, content);
        client.upload(local, root + "/" + rel);
    }

    std::string get(const std::string& rel) {
        // Downloads go to one fixed local file, which is read back whole.
        const auto local = home() / "download.tmp";
        client.download(root + "/" + rel, local);
        return test::readFile(local);
    }

    // A folder made on the server's disk, as another program would leave it.
    void makeFolderOnDisk(const std::string& rel) {
        // substr(1) drops the leading slash. std::filesystem's operator/ with an absolute path
        // would replace server.root instead of adding to it.
        const auto folder = server.root / root.substr(1) / rel;
        std::filesystem::create_directories(folder);
        // The folder is given a file so that it is not empty.
        test::writeFile(folder / "inside.txt", "kept");
    }

    void uploadOverOtherComputersWrites(bool asBatch);

    test::ApacheWebDAV server;
    std::string root;
    WebDAVClient client;
};

TEST_F(ApacheWebDAVClientTest, UploadsListsAndDownloadsNamesWithSpacesAccentsAndPercentSigns) {
    // The names cover spaces, UTF-8 accents and a "%", plus a literal "%20" that must stay three
    // characters and not turn into a space. The contents cover a 300000-byte binary and an empty
    // file.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"my folder/caf\xC3\xA9 na\xC3\xAFve.txt", "accents"},
        {"100% sure.txt", "percent"},
        {"deep/er/est/a%20b.bin", randomBytes(300000)},
        {"empty.txt", ""},
    };
    // Two seconds before now, as slack for times that are kept in whole seconds.
    const std::int64_t before = ::time(nullptr) - 2;
    for (const auto& [rel, content] : files)
        put(rel, content);

    const RemoteListing listing = client.listRecursive(root);
    // Every parent folder appears as its own entry with a trailing slash, next to the files.
    EXPECT_EQ(pathsOf(listing),
              (std::vector<std::string>{"100% sure.txt", "deep/", "deep/er/", "deep/er/est/",
                                        "deep/er/est/a%20b.bin", "empty.txt", "my folder/",
                                        "my folder/caf\xC3\xA9 na\xC3\xAFve.txt"}));
    EXPECT_TRUE(listing.unreadableDirectories.empty());
    for (const auto& [rel, content] : files) {
        const RemoteListingEntry* entry = find(listing, rel);
        ASSERT_NE(entry, nullptr) << rel;
        EXPECT_EQ(entry->size, static_cast<std::int64_t>(content.size())) << rel;
        ASSERT_TRUE(entry->mtime) << rel;
        EXPECT_GE(*entry->mtime, before);
        // Each file is also downloaded and compared byte for byte.
        EXPECT_EQ(get(rel), content) << rel;
    }
    const RemoteListingEntry* folder = find(listing, "deep/er/");
    ASSERT_NE(folder, nullptr);
    // Folders carry no modification time.
    EXPECT_EQ(folder->mtime, std::nullopt);
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV PUT response status=201"));
}

TEST_F(ApacheWebDAVClientTest, UploadReplacesAnExistingFileThroughATemporaryMovedIntoPlace) {
    put("note.txt", "first version, longer");
    put("note.txt", "second");
    EXPECT_EQ(get("note.txt"), "second");
    // A size of 6 shows that the shorter second version left no tail of the longer first one.
    EXPECT_EQ(find(client.listRecursive(root), "note.txt")->size, 6);
    std::vector<std::string> onDisk;
    for (const auto& item : std::filesystem::directory_iterator(server.root / root.substr(1)))
        onDisk.push_back(item.path().filename().string());
    // Only the final name is left in the server's folder on disk.
    EXPECT_EQ(onDisk, std::vector<std::string>{"note.txt"}); // no temporary left behind
    // A MOVE answered 204 in the log shows that the temporary was moved over the existing file.
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV MOVE response status=204"));
    EXPECT_THAT(FPLog::read(), ::testing::Not(HasSubstr("refused MOVE")));
}

// A file that grows while it is sent is not put in place (what arrived may mix versions); the request
// still ended cleanly, so the same connection serves the next ones, and a later upload sends it whole.
TEST_F(ApacheWebDAVClientTest, AFileGrowingWhileSentIsNotPutInPlaceAndTheConnectionGoesOn) {
    const auto local = home() / "growing.bin";
    // The file starts at 16 MiB, and the thread below appends 64 KiB about every millisecond, up
    // to 128 MiB, until the upload returns.
    test::writeFile(local, randomBytes(16 * 1024 * 1024));
    std::atomic<bool> sent{false};
    std::thread grower([&] {
        std::ofstream out(local, std::ios::binary | std::ios::app);
        const std::string chunk(64 * 1024, 'g');
        for (int written = 0; !sent && written < 2048; ++written) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const Error error = errorOf([&] { client.upload(local, root + "/growing.bin"); });
    sent = true;
    grower.join();
    EXPECT_TRUE(remote_errors::isLocalFileChangedWhileSent(error)) << error.message();
    // A failed upload leaves no entry in the listing.
    EXPECT_TRUE(client.listRecursive(root).entries.empty());
    // The disk is checked as well, because the listing leaves out dot names such as temporaries.
    for (const auto& item : std::filesystem::directory_iterator(server.root / root.substr(1)))
        ADD_FAILURE() << "left on the server: " << item.path();

    // The same client uploads again after the growing has stopped, and the file arrives whole.
    client.upload(local, root + "/growing.bin");
    EXPECT_EQ(get("growing.bin"), test::readFile(local));
}

// Another computer writes the file between this run's listing and its upload. The upload must not
// write over a version it never saw, yet still go up where nothing changed or the file went away.
// Another computer's writes since the listing, each against an upload of this computer: sent one by
// one, or as one batch (side by side) with new files in new folders among them.
void ApacheWebDAVClientTest::uploadOverOtherComputersWrites(bool asBatch) {
    // refused marks the cases whose upload must fail as changed on the server, leaving the other
    // computer's content in place.
    struct Case {
        std::string name;
        const char* before;     // on the server at the listing; none: nothing there
        const char* afterwards; // written on the server's disk after the listing; none: deleted
        bool refused;
    };
    std::vector<Case> cases = {
        {"appeared.txt", nullptr, "another computer's new file", true},
        {"replaced.txt", "listed version", "another computer's longer version", true},
        {"unchanged.txt", "listed version", "listed version", false},
        {"still-new.txt", nullptr, nullptr, false},
        {"deleted.txt", "listed version", nullptr, false},
    };
    // The batch adds ten new files spread over new/sub0 to new/sub2, folders that do not exist
    // yet.
    if (asBatch)
        for (int index = 0; index < 10; ++index)
            cases.push_back({"new/sub" + std::to_string(index % 3) + "/" + std::to_string(index) + ".txt",
                             nullptr, nullptr, false});
    for (const auto& c : cases)
        if (c.before)
            put(c.name, c.before);
    const RemoteListing listing = client.listRecursive(root);
    const auto folderOnDisk = server.root / root.substr(1);
    std::vector<RemoteUploadRequest> requests;
    for (const auto& c : cases) {
        const RemoteListingEntry* listed = find(listing, c.name);
        // The listing must hold exactly the cases that had a version before.
        ASSERT_EQ(listed != nullptr, c.before != nullptr) << c.name;
        // The disk is rewritten only when the content really changes, so unchanged.txt keeps its
        // listed size and time. A file with a listed version and no later version is deleted, and
        // still-new.txt is never created.
        if (c.afterwards && std::string(c.afterwards) != (c.before ? c.before : ""))
            test::writeFile(folderOnDisk / c.name, c.afterwards);
        else if (!c.afterwards && c.before)
            std::filesystem::remove(folderOnDisk / c.name);
        // Each request gets its own local file, named after its index, so the batch sends
        // different contents side by side.
        const auto local = home() / ("mine " + std::to_string(requests.size()));
        test::writeFile(local, "this computer's version of " + c.name);
        requests.push_back(
            {local, root + "/" + c.name,
             listed ? UploadTarget::file(listed->size, listed->mtime) : UploadTarget::nothing()});
    }
    std::vector<std::optional<Error>> failures;
    if (asBatch) {
        // The batch gives one result per request. Each failure is rethrown so it can be checked as
        // an Error, like in the one-by-one path.
        for (const auto& result : client.uploadFiles(requests))
            failures.push_back(result.failure
                                   ? std::optional(errorOf([&] { std::rethrow_exception(result.failure); }))
                                   : std::nullopt);
    } else {
        for (const auto& request : requests)
            try {
                client.uploadIfUnchanged(request.localFile, request.remotePath, request.target);
                // An empty optional marks a success.
                failures.emplace_back();
            } catch (const Error& error) {
                failures.emplace_back(error);
            }
    }
    ASSERT_EQ(failures.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.name);
        if (c.refused) {
            ASSERT_TRUE(failures[index]);
            EXPECT_THAT(failures[index]->message(), HasSubstr("changed on the server"));
            // A refused upload leaves the other computer's content on the server.
            EXPECT_EQ(get(c.name), c.afterwards);
        } else {
            EXPECT_FALSE(failures[index]) << failures[index]->message();
            // Every other case, deleted.txt included, ends with this computer's version on the
            // server.
            EXPECT_EQ(get(c.name), "this computer's version of " + c.name);
        }
    }
    // The whole tree is searched, so temporaries in the new folders would be found too.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folderOnDisk))
        EXPECT_FALSE(item.path().filename().string().starts_with(".")) << "temporary left: " << item.path();
}

TEST_F(ApacheWebDAVClientTest, AnUploadLeavesAFileAnotherComputerWroteSinceTheListingAlone) {
    uploadOverOtherComputersWrites(false);
}

TEST_F(ApacheWebDAVClientTest, ABatchLeavesFilesAnotherComputerWroteAloneAndSendsTheRestSideBySide) {
    uploadOverOtherComputersWrites(true);
}

// Another computer rewrites files after the listing with the same size within the same second, which
// neither size nor time can tell: the entity tags the listing gave make the server refuse to replace or
// delete them. A tag the server gives weakly (a file changed within the last second) still matches.
TEST_F(ApacheWebDAVClientTest, TheServerRefusesToReplaceOrDeleteAVersionTheListingDidNotShow) {
    const auto onDisk = server.root / root.substr(1);
    // Writes the content and sets both access and modification time to the given moment, so size
    // and second can be kept the same.
    const auto stamp = [&](const std::string& name, const std::string& content, timespec time) {
        test::writeFile(onDisk / name, content);
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, (onDisk / name).c_str(), times, 0), 0);
    };
    // One hour ago and one hour ahead. The file stamped ahead gets a weak tag, which the check
    // below confirms.
    const std::time_t second = ::time(nullptr) - 3600;
    const std::time_t future = ::time(nullptr) + 3600;
    for (const char* name : {"replaced.txt", "rewritten.txt", "unchanged.txt"})
        put(name, "version A");
    put("weakly tagged.txt", "version A");
    for (const char* name : {"replaced.txt", "rewritten.txt", "unchanged.txt"})
        stamp(name, "version A", {second, 0});
    stamp("weakly tagged.txt", "version A", {future, 0});
    const RemoteListing listing = client.listRecursive(root);
    // The target carries the listed size, time and entity tag.
    const auto seen = [&](const std::string& name) {
        const RemoteListingEntry* entry = find(listing, name);
        EXPECT_NE(entry, nullptr) << name;
        EXPECT_FALSE(entry->etag.empty()) << name;
        return UploadTarget::file(entry->size, entry->mtime, entry->etag);
    };
    EXPECT_TRUE(find(listing, "weakly tagged.txt")->etag.starts_with("W/"));
    // "version B" has the same nine bytes as "version A", and the time differs only in
    // nanoseconds. Size and whole-second time therefore match the listing, and only the tag can
    // tell.
    stamp("replaced.txt", "version B", {second, 500'000'000});
    stamp("rewritten.txt", "version B", {second, 500'000'000});
    const auto local = home() / "mine";
    test::writeFile(local, "this computer's version");

    EXPECT_EQ(errorOf([&] {
                  client.uploadIfUnchanged(local, root + "/replaced.txt", seen("replaced.txt"));
              }).message(),
              remote_errors::changedOnServer().message());
    EXPECT_EQ(errorOf([&] {
                  client.deleteFileIfUnchanged(root + "/rewritten.txt", seen("rewritten.txt"));
              }).message(),
              remote_errors::changedOnServerBeforeDeletion().message());
    // The tag matches, so the deletion goes through.
    client.deleteFileIfUnchanged(root + "/unchanged.txt", seen("unchanged.txt"));
    // The weak tag from the listing still counts as a match, and the upload replaces the file.
    client.uploadIfUnchanged(local, root + "/weakly tagged.txt", seen("weakly tagged.txt"));

    EXPECT_EQ(get("replaced.txt"), "version B");
    EXPECT_EQ(get("rewritten.txt"), "version B");
    EXPECT_EQ(get("weakly tagged.txt"), "this computer's version");
    // unchanged.txt is gone, and the other three files remain.
    EXPECT_EQ(pathsOf(client.listRecursive(root)),
              (std::vector<std::string>{"replaced.txt", "rewritten.txt", "weakly tagged.txt"}));
    // A MOVE answered 412 shows that a refusal came when the temporary was moved into place.
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV MOVE response status=412"));
    for (const auto& item : std::filesystem::directory_iterator(onDisk))
        EXPECT_FALSE(item.path().filename().string().starts_with(".")) << "temporary left: " << item.path();
}

// A file written on this computer while it is sent (in place, same size) may arrive as a mix of two
// versions: the server's file stays as it was and the temporary goes.
TEST_F(ApacheWebDAVClientTest, AFileWrittenWhileItIsSentIsNotPutInPlace) {
    put("doc.bin", "the server's version");
    // A copy of the listed entry, kept for its size, time and tag.
    const RemoteListingEntry listed = *find(client.listRecursive(root), "doc.bin");
    const auto local = home() / "doc.bin";
    // At 64 MiB, the upload takes long enough for the writer thread to act while it runs.
    test::writeFile(local, std::string(64 * 1024 * 1024, 'o'));
    const auto onDisk = server.root / root.substr(1);
    std::atomic<bool> finished{false}, rewritten{false};
    // Apache receives a PUT into a hidden file of its own: once it is there, the upload is under way.
    std::thread writer([&] {
        // The writer checks the server's folder about once a millisecond for Apache's hidden PUT
        // file. Its check for that file is what tells the test that the upload has started.
        while (!finished && !rewritten) {
            for (const auto& item : std::filesystem::directory_iterator(onDisk))
                if (item.path().filename().string().starts_with(".davfs.tmp")) {
                    // Opening for both input and output does not truncate the file, so its first
                    // 4096 bytes are overwritten in place and the size stays the same.
                    std::fstream file(local, std::ios::binary | std::ios::in | std::ios::out);
                    file.write(std::string(4096, 'x').data(), 4096);
                    rewritten = true;
                    break;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const Error error = errorOf([&] {
        client.uploadIfUnchanged(local, root + "/doc.bin",
                                 UploadTarget::file(listed.size, listed.mtime, listed.etag));
    });
    finished = true;
    writer.join();
    // If the upload ended before the rewrite, the test cannot show anything and fails here.
    ASSERT_TRUE(rewritten) << "the upload ended before the test could write the file";
    EXPECT_TRUE(remote_errors::isLocalFileChangedWhileSent(error)) << error.message();
    // The server's copy keeps the listed content.
    EXPECT_EQ(get("doc.bin"), "the server's version");
    for (const auto& item : std::filesystem::directory_iterator(onDisk))
        EXPECT_FALSE(item.path().filename().string().starts_with(".")) << "temporary left: " << item.path();
}

// Apache answers a PROPFIND of a folder it may not read by closing the connection.
TEST_F(ApacheWebDAVClientTest, ASubFolderTheServerCannotReadIsUnreadableAndTheRestIsListed) {
    put("a.txt", "a");
    put("locked/inside.txt", "x");
    put("z/after.txt", "z");
    const auto locked = server.root / root.substr(1) / "locked";
    // The folder is given to user 0 with mode 0700, which keeps every other user out. The chown
    // itself needs the tests to run with the right to change ownership.
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    const RemoteListing listing = client.listRecursive(root);
    ::chmod(locked.c_str(), 0777);
    // The unreadable folder is still listed as an entry without its contents, and the listing goes
    // on to z/.
    EXPECT_EQ(pathsOf(listing), (std::vector<std::string>{"a.txt", "locked/", "z/", "z/after.txt"}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"locked/"});
}

TEST_F(ApacheWebDAVClientTest, DotNamesAreLeftOutExceptTheSecureFolder) {
    put(".hidden", "x");
    // A hidden folder is left out together with everything inside it.
    put(".cache/inner.txt", "x");
    put(".@TarnVault/secret.bin", "sealed");
    put("visible.txt", "x");
    EXPECT_EQ(pathsOf(client.listRecursive(root)),
              (std::vector<std::string>{".@TarnVault/", ".@TarnVault/secret.bin", "visible.txt"}));
}

TEST_F(ApacheWebDAVClientTest, AForbiddenSubFolderIsLeftOutAndReportedUnreadable) {
    put("a.txt", "a");
    put("sub/b.txt", "b");
    makeFolderOnDisk("sub/no-access");
    std::int64_t reported = -1;
    // The handler receives the running count of files found. Its last value is kept.
    client.setListingProgressHandler([&](std::int64_t files) { reported = files; });

    const RemoteListing listing = client.listRecursive(root);
    EXPECT_EQ(pathsOf(listing), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/no-access/"}));
    EXPECT_EQ(listing.unreadableDirectories, std::vector<std::string>{"sub/no-access/"});
    // Two files: a.txt and sub/b.txt. Folders are not counted, and neither is the file inside the
    // forbidden folder.
    EXPECT_EQ(reported, 2);
    // For a skipped subfolder the log writes the path without the leading slash.
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV PROPFIND 403 (no permission), skipping path=\"" +
                                         root.substr(1) + "/sub/no-access\""));
}

TEST_F(ApacheWebDAVClientTest, AForbiddenRootFailsTheListing) {
    makeFolderOnDisk("no-access");
    const Error error = errorOf([&] { client.listRecursive(root + "/no-access"); });
    // A forbidden root fails the whole listing, with the WebDAV domain, code 403 and a message
    // aimed at the user.
    EXPECT_EQ(error.domain(), "WebDAV");
    EXPECT_EQ(error.code(), 403);
    EXPECT_EQ(error.message(),
              "No permission for this path (403). Check path spelling, e.g. Photos vs photos, "
              "and account permissions.");
    // For the root, the log writes the path with its leading slash.
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV PROPFIND 403 on root path=\"" + root + "/no-access\""));
}

TEST_F(ApacheWebDAVClientTest, AMissingRootFailsInsteadOfListingNothing) {
    const Error error = errorOf([&] { client.listRecursive(root + "/absent"); });
    // A missing root is an error, not an empty listing.
    EXPECT_EQ(error.code(), 404);
    EXPECT_EQ(error.message(), "PROPFIND failed: 404");
}

TEST_F(ApacheWebDAVClientTest, DeleteRemovesAFileAndTakesAMissingOneAsDeleted) {
    put("gone.txt", "x");
    client.deleteFile(root + "/gone.txt");
    EXPECT_TRUE(client.listRecursive(root).entries.empty());
    // Deleting a file that is already gone does not throw, and the server's 404 shows up in the
    // log.
    client.deleteFile(root + "/gone.txt");
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV DELETE response status=404"));
}

TEST_F(ApacheWebDAVClientTest, DownloadOfAMissingFileFailsAndLeavesTheLocalFileAlone) {
    const auto local = home() / "keep.txt";
    test::writeFile(local, "old content");
    const Error error = errorOf([&] { client.download(root + "/missing.txt", local); });
    EXPECT_EQ(error.message(), "GET failed: 404");
    // A failed GET leaves the existing local file untouched.
    EXPECT_EQ(test::readFile(local), "old content");
}

TEST_F(ApacheWebDAVClientTest, ADownloadStopsAsSoonAsItPassesTheListedSize) {
    put("grown.bin", std::string(3 * 1024 * 1024, 'g'));
    put("exact.txt", "0123456789");
    const auto local = home() / "copy";

    // The third argument is the listed size. A 3 MiB file with a limit of 10 stops with an error.
    const Error error = errorOf([&] { client.download(root + "/grown.bin", local, 10); });
    EXPECT_THAT(error.message(), HasSubstr("more than the 10 bytes"));
    // Anything left locally holds at most the 10 allowed bytes.
    EXPECT_LE(std::filesystem::exists(local) ? std::filesystem::file_size(local) : 0, 10u);

    // A file of exactly the listed size passes.
    client.download(root + "/exact.txt", local, 10);
    EXPECT_EQ(test::readFile(local), "0123456789");
    // A file one byte larger than the listed size fails.
    EXPECT_THROW(client.download(root + "/exact.txt", local, 9), Error);
}

// A batch of downloads: each file arrives whole in its own place; one the server does not have and one
// larger than listed fail alone.
TEST_F(ApacheWebDAVClientTest, ABatchOfDownloadsFailsOnlyItsOwnFiles) {
    std::vector<RemoteDownloadRequest> downloads;
    for (int index = 0; index < 12; ++index) {
        // Twelve files spread over sub0 to sub2, each listed with its exact size.
        const auto name = "sub" + std::to_string(index % 3) + "/" + std::to_string(index) + ".txt";
        put(name, "content of " + name);
        downloads.push_back({root + "/" + name, home() / ("got " + std::to_string(index)),
                             static_cast<std::int64_t>(("content of " + name).size())});
    }
    put("grown.bin", std::string(64 * 1024, 'g'));
    // One file the server does not have, and one 64 KiB file listed as 10 bytes.
    downloads.push_back({root + "/missing.txt", home() / "got missing", 5});
    downloads.push_back({root + "/grown.bin", home() / "got grown", 10});

    const auto results = client.downloadFiles(downloads);

    // Results come back in the order of the requests.
    ASSERT_EQ(results.size(), downloads.size());
    for (std::size_t index = 0; index < 12; ++index) {
        EXPECT_FALSE(results[index].failure) << index;
        // Removing the root and its slash from the remote path gives the relative name that the
        // content quotes.
        EXPECT_EQ(test::readFile(downloads[index].localFile),
                  "content of " + downloads[index].remotePath.substr(root.size() + 1));
    }
    const auto messageOf = [](const std::exception_ptr& failure) {
        return errorOf([&] { std::rethrow_exception(failure); }).message();
    };
    ASSERT_TRUE(results[12].failure);
    EXPECT_THAT(messageOf(results[12].failure), HasSubstr("404"));
    ASSERT_TRUE(results[13].failure);
    EXPECT_THAT(messageOf(results[13].failure), HasSubstr("more than the 10 bytes"));
}

TEST_F(ApacheWebDAVClientTest, CreateDirectoryAcceptsExistingFoldersAndRefusesForbiddenOnes) {
    client.createDirectory(root + "/made");
    // Creating a folder that already exists, with or without a trailing slash, does not throw.
    client.createDirectory(root + "/made/");
    makeFolderOnDisk("no-access");
    const Error error = errorOf([&] { client.createDirectory(root + "/no-access/inner"); });
    EXPECT_EQ(error.code(), 403);
    // The error names the folder whose MKCOL was refused, the forbidden parent, and not the folder
    // that was asked for.
    EXPECT_EQ(error.message(), "MKCOL not allowed: 403 (path " + root + "/no-access)");
    client.createDirectory(root + "/made/deeper/deepest"); // missing parents are made first
    EXPECT_EQ(pathsOf(client.listRecursive(root)),
              (std::vector<std::string>{"made/", "made/deeper/", "made/deeper/deepest/", "no-access/"}));
}

TEST_F(ApacheWebDAVClientTest, UploadOfAMissingLocalFileFailsWithThePosixError) {
    const Error error = errorOf([&] { client.upload(home() / "nope.bin", root + "/nope.bin"); });
    // The missing local file is reported with the POSIX domain and ENOENT.
    EXPECT_EQ(error.domain(), "POSIX");
    EXPECT_EQ(error.code(), ENOENT);
}

TEST_F(ApacheWebDAVClientTest, ApacheAnswersNoQuotaSoDiskSpaceIsUnknown) {
    // Without quota data, disk space is reported as absent, and the reason is logged.
    EXPECT_EQ(client.diskSpace(root), std::nullopt);
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV diskSpace: no quota in PROPFIND response"));
}

TEST_F(ApacheWebDAVClientTest, WrongPasswordFailsWith401) {
    // A second client with a wrong password, separate from the fixture's connection.
    WebDAVClient stranger;
    stranger.connect(server.host, server.port, server.user, "wrong");
    const Error error = errorOf([&] { stranger.listRecursive(root); });
    EXPECT_EQ(error.code(), 401);
    EXPECT_EQ(error.message(), "PROPFIND failed: 401");
    // The server's authentication challenge is logged, realm included.
    EXPECT_THAT(FPLog::read(), HasSubstr("WebDAV header WWW-Authenticate: Basic realm=\"Tarnwick test\""));
}

TEST_F(ApacheWebDAVClientTest, Port80SpeaksPlainHttpToTheSameTree) {
    put("via-https.txt", "secure");
    WebDAVClient plain;
    plain.connect(server.host, server.httpPort, server.user, server.password);
    // The base URL uses the http scheme and the host without a port.
    EXPECT_EQ(plain.baseURLString(), "http://" + server.host);
    plain.listRecursive(root);
    const auto local = home() / "plain.txt";
    test::writeFile(local, "plain");
    plain.upload(local, root + "/via-http.txt");
    // Each protocol reads what the other wrote, so both reach the same tree.
    plain.download(root + "/via-https.txt", local);
    EXPECT_EQ(test::readFile(local), "secure");
    EXPECT_EQ(get("via-http.txt"), "plain");
}

TEST_F(ApacheWebDAVClientTest, CertificatesAreVerifiedAgainstTheSystemStoreWithoutSSLCertFile) {
    ::unsetenv("SSL_CERT_FILE");
    WebDAVClient untrusting;
    untrusting.connect(server.host, server.port, server.user, server.password);
    const Error error = errorOf([&] { untrusting.listRecursive(root); });
    EXPECT_EQ(error.domain(), "libcurl");
    EXPECT_EQ(error.code(), 60); // CURLE_PEER_FAILED_VERIFICATION
}

} // namespace
