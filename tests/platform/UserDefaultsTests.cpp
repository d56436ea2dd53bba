/*
 * Checks UserDefaults, a JSON key-value file under the config folder. Missing keys read as false,
 * zero or none, and the file is private. A second instance on the same file stands in for another
 * process, concurrent writers keep every key, and an unparseable file reads as empty and is then
 * replaced. IsolatedHomeTest gives each test its own config folder.
 */
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <thread>

using namespace tarnwick;

class UserDefaultsTest : public test::IsolatedHomeTest {};

TEST_F(UserDefaultsTest, MissingKeysReadAsFalseZeroOrNone) {
    auto& defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults.boolForKey("Tarnwick.syncPaused"));
    EXPECT_EQ(defaults.integerForKey("Tarnwick.syncIntervalSeconds"), 0);
    EXPECT_FALSE(defaults.stringForKey("currentAccountId"));
}

TEST_F(UserDefaultsTest, StoresPrivatelyAndAnotherProcessSeesTheChange) {
    UserDefaults::standard().setInteger("Tarnwick.syncIntervalSeconds", 300);
    const auto file = configFolder() / "defaults.json";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second store on the same file stands for another process (the CLI next to the tray).
    UserDefaults other(file);
    EXPECT_EQ(other.integerForKey("Tarnwick.syncIntervalSeconds"), 300);
    other.setBool("Tarnwick.syncPaused", true);
    other.removeKey("Tarnwick.syncIntervalSeconds");
    // Moving the file's time forward makes it plainly newer than what standard() last read, so the
    // reads below pick up the other instance's writes.
    std::filesystem::last_write_time(file,
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2));
    EXPECT_TRUE(UserDefaults::standard().boolForKey("Tarnwick.syncPaused"));
    // removeKey on the other instance removed the key from the file, not only from its own copy.
    EXPECT_FALSE(UserDefaults::standard().hasKey("Tarnwick.syncIntervalSeconds"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNoKey) {
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 4; ++thread)
        writers.emplace_back([thread] {
            // 4 threads times 25 distinct key names gives the 100 keys counted below.
            for (int key = 0; key < 25; ++key)
                UserDefaults::standard().setInteger(
                    "key" + std::to_string(thread) + "_" + std::to_string(key), key);
        });
    for (auto& writer : writers)
        writer.join();
    // A fresh instance reads the file from disk, so the count reflects what was written, not one
    // instance's cache.
    EXPECT_EQ(UserDefaults(configFolder() / "defaults.json").keys().size(), 100u);
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsIgnored) {
    test::writeFile(configFolder() / "defaults.json", "not json");
    // The unparseable content reads as no keys, and the setBool below writes a valid file over it.
    EXPECT_FALSE(UserDefaults::standard().boolForKey("Tarnwick.debugLogging"));
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
    EXPECT_TRUE(UserDefaults(configFolder() / "defaults.json").boolForKey("Tarnwick.debugLogging"));
}
