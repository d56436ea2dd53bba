// Which store holds an account's random key, across sessions that reach different stores: two file
// stores stand for the keyring and the file, since the choice between them is what is tested; the
// keyring's stand-in can be out of reach, as the Secret Service is in a session without a bus.
#include "support/TestSupport.h"

#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"
#include "securefolder/SecureFolderKeyManager.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

using Keys = SecureFolderKeyManager;
constexpr auto kAuto = SecureFolderKeyMode::autoKeychain;

class KeyringStandIn final : public SecretStore {
public:
    explicit KeyringStandIn(std::filesystem::path file) : store_(std::move(file)) {}

    SecretLookup find(const SecretQuery& query) noexcept override {
        return reachable ? store_.find(query) : SecretLookup{SecretStatus::unavailable, std::nullopt};
    }
    SecretStatus add(const SecretItem& item) noexcept override {
        return reachable ? store_.add(item) : SecretStatus::unavailable;
    }
    SecretStatus update(const SecretQuery& query, const std::string& value) noexcept override {
        return reachable ? store_.update(query, value) : SecretStatus::unavailable;
    }
    SecretStatus remove(const SecretQuery& query) noexcept override {
        return reachable ? store_.remove(query) : SecretStatus::unavailable;
    }

    bool reachable = true;

private:
    FileSecretStore store_;
};

class SecureFolderKeyStoreTest : public IsolatedHomeTest {
protected:
    // A session: which store it chooses and whether the keyring answers in it.
    SecureFolderKeyStore session(SecretStoreKind chosen, bool keyringAnswers) {
        keyring.reachable = keyringAnswers;
        stores_ = std::make_unique<SecretStores>(SecretStores{keyring, file, [chosen] { return chosen; },
                                                              [keyringAnswers] { return keyringAnswers; }});
        return SecureFolderKeyStore(*stores_, UserDefaults::standard());
    }
    bool holdsKey(SecretStore& store) {
        keyring.reachable = true;
        return store.find({kSecureFolderKeyService, "account." + account.text(), false}).status ==
               SecretStatus::success;
    }

    TemporaryFolder folder;
    KeyringStandIn keyring{folder.path() / "keyring.json"};
    FileSecretStore file{folder.path() / "file.json"};
    Uuid account = Uuid::generate();

private:
    std::unique_ptr<SecretStores> stores_;
};

TEST_F(SecureFolderKeyStoreTest, ASessionWithoutTheKeyringNeverMakesASecondKey) {
    const auto made = Keys::getOrCreateKey(account, kAuto, false, session(SecretStoreKind::keyring, true));
    ASSERT_TRUE(made);
    EXPECT_TRUE(holdsKey(keyring));

    // An SSH login: no Secret Service, so the file store is chosen; the key is not reachable there.
    EXPECT_EQ(Keys::getOrCreateKey(account, kAuto, false, session(SecretStoreKind::file, false)),
              std::nullopt);
    EXPECT_FALSE(holdsKey(file)) << "a second random key would encrypt what no other session can read";

    // Back on the desktop, the first key is still the account's key.
    EXPECT_EQ(Keys::getOrCreateKey(account, kAuto, false, session(SecretStoreKind::file, true)), made);
    EXPECT_EQ(Keys::getKey(account, kAuto, session(SecretStoreKind::file, true)), made);
}

TEST_F(SecureFolderKeyStoreTest, AKeyAlreadyInTheOtherStoreIsFoundAndKeptThere) {
    // Made by an earlier version while the keyring was down.
    const auto earlier = Keys::getOrCreateKey(account, kAuto, false, file);
    ASSERT_TRUE(earlier);

    EXPECT_EQ(Keys::getOrCreateKey(account, kAuto, false, session(SecretStoreKind::keyring, true)), earlier);
    EXPECT_FALSE(holdsKey(keyring));
    EXPECT_EQ(Keys::getOrCreateKey(account, kAuto, false, session(SecretStoreKind::keyring, true)), earlier);
}

TEST_F(SecureFolderKeyStoreTest, RemovingTheKeyForgetsItsStore) {
    ASSERT_TRUE(Keys::getOrCreateKey(account, kAuto, false, session(SecretStoreKind::keyring, true)));
    Keys::removeKey(account, session(SecretStoreKind::keyring, true));
    EXPECT_FALSE(holdsKey(keyring));

    const auto fresh = Keys::getOrCreateKey(account, kAuto, false, session(SecretStoreKind::file, false));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(holdsKey(file));
}

} // namespace
} // namespace tarnwick::test
