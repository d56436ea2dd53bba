// Runs against the private Secret Service that tests/servers/keyring.sh starts (GNOME Keyring on a
// session bus of its own); fails when that service is not running.
#include "securefolder/SecretStoreContract.h"

#include "platform/ChildProcess.h"
#include "platform/KeyringSecretStore.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Points this process at the test bus; GIO keeps the first bus it connects to, so every test of
// this program uses the same address.
bool useTestBus(std::string& problem) {
    const auto address = serverSetting("keyring", "DBUS_SESSION_BUS_ADDRESS");
    if (!address) {
        problem = "the keyring test fixture is not running (tests/servers/keyring.sh start)";
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    return true;
}

std::unique_ptr<SecretStore> makeKeyringStore(std::string& problem) {
    if (!useTestBus(problem))
        return nullptr;
    return std::make_unique<KeyringSecretStore>();
}

INSTANTIATE_TEST_SUITE_P(Keyring, SecretStoreContract,
                         ::testing::Values(SecretStoreBackend{"keyring", &makeKeyringStore}));
INSTANTIATE_TEST_SUITE_P(Keyring, KeyManagerContract,
                         ::testing::Values(SecretStoreBackend{"keyring", &makeKeyringStore}));

class KeyringSecretStoreTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        std::string problem;
        ASSERT_TRUE(useTestBus(problem)) << problem;
    }
};

TEST_F(KeyringSecretStoreTest, AutoChoosesTheSecretServiceWhenItAnswers) {
    EXPECT_TRUE(KeyringSecretStore::serviceAnswers());
    EXPECT_EQ(chosenSecretStoreKind(), SecretStoreKind::keyring);
    UserDefaults::standard().setString(kSecretStoreDefaultsKey, "file");
    EXPECT_EQ(chosenSecretStoreKind(), SecretStoreKind::file);
}

// Another Secret Service client sees the item, so it really lives in the keyring.
TEST_F(KeyringSecretStoreTest, ItemsAreVisibleToOtherSecretServiceClients) {
    const std::string service = "Tarnwick.Test." + Uuid::generate().text();
    KeyringSecretStore store;
    ASSERT_EQ(store.add({service, "account.X", true, "visible"}), SecretStatus::success);

    ChildProcessRequest request;
    request.arguments = {"secret-tool", "lookup",    "service",        service,
                         "account",     "account.X", "synchronizable", "true"};
    request.timeLimit = std::chrono::seconds(20);
    const ChildProcessResult result = runChildProcess(request);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "visible");
}

} // namespace
} // namespace tarnwick::test
