/*
 * Runs the shared SecretStore and key-manager contract suites against FileSecretStore, then adds
 * checks of its own. Secrets live in a 0600 file in the config folder, and a file the store cannot
 * parse makes every operation report unavailable without changing the file. chosenSecretStoreKind
 * maps the user-defaults setting to a store kind.
 */
#include "securefolder/SecretStoreContract.h"

#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick::test {
namespace {

std::unique_ptr<SecretStore> makeFileStore(std::string&) {
    return std::make_unique<FileSecretStore>();
}

// Both contract suites run with this backend under the File prefix.
INSTANTIATE_TEST_SUITE_P(File, SecretStoreContract,
                         ::testing::Values(SecretStoreBackend{"file", &makeFileStore}));
INSTANTIATE_TEST_SUITE_P(File, KeyManagerContract,
                         ::testing::Values(SecretStoreBackend{"file", &makeFileStore}));

class FileSecretStoreTest : public IsolatedHomeTest {
protected:
    std::filesystem::path secretsFile() const { return configFolder() / "secrets.json"; }
    FileSecretStore store;
};

TEST_F(FileSecretStoreTest, KeepsSecretsInAPrivateFileOutsideTheDataFolder) {
    ASSERT_EQ(store.add({"s", "a", false, "v"}), SecretStatus::success);
    struct stat info {};
    ASSERT_EQ(::stat(secretsFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The secrets must not be written into the data folder.
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "secrets.json"));
}

TEST_F(FileSecretStoreTest, NeverOverwritesAFileItCannotRead) {
    writeFile(secretsFile(), "{ not json");
    EXPECT_EQ(store.find({"s", "a", std::nullopt}).status, SecretStatus::unavailable);
    EXPECT_EQ(store.add({"s", "a", false, "v"}), SecretStatus::unavailable);
    EXPECT_EQ(store.remove({"s", "a", std::nullopt}), SecretStatus::unavailable);
    // The unparseable file is left exactly as it was.
    EXPECT_EQ(readFile(secretsFile()), "{ not json");
}

TEST_F(FileSecretStoreTest, ChoosesTheStoreFromTheUserDefaults) {
    // No session bus here, so "auto" cannot find a Secret Service.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", home().c_str(), 1);
    // Without a session bus, auto resolves to file, keyring is taken as asked, and an unknown
    // value falls back to file.
    const struct {
        std::optional<std::string> setting;
        SecretStoreKind expected;
    } cases[] = {
        {std::nullopt, SecretStoreKind::file},     {"auto", SecretStoreKind::file},
        {"file", SecretStoreKind::file},           {"keyring", SecretStoreKind::keyring},
        {"something else", SecretStoreKind::file},
    };
    for (const auto& entry : cases) {
        // A setting is written only when present, so the unset case must come first; any later
        // case would leave its value behind.
        if (entry.setting)
            UserDefaults::standard().setString(kSecretStoreDefaultsKey, *entry.setting);
        EXPECT_EQ(chosenSecretStoreKind(), entry.expected) << entry.setting.value_or("(unset)");
    }
}

} // namespace
} // namespace tarnwick::test
