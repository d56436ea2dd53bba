/*
 * Defines the key-manager contract suite that each SecretStore backend instantiates.
 * SecureFolderKeyManager must create a random 32-byte key for an account once, find it whether
 * stored as synchronizable or local, and never create a key in password mode. It must also keep a
 * derived key on this computer only and remove the expected items. SetUp turns on debug logging so
 * tests can count lines in fp_debug.log. RaceLosingStore wraps the backend to plant a competing
 * key just before each add, and a threaded test has several first callers race for one account.
 */
#include "securefolder/SecretStoreContract.h"

#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "securefolder/SecureFolderKeyManager.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace tarnwick::test {

void KeyManagerContract::SetUp() {
    SecretStoreContract::SetUp();
    // Debug logging makes the key manager write the lines that debugLog reads back.
    UserDefaults::standard().setBool("Tarnwick.debugLogging", true);
}

std::string KeyManagerContract::debugLog() const {
    // A missing log reads as empty, so the counts come out as 0 instead of failing.
    return readWholeFile(dataFolder() / "fp_debug.log").value_or("");
}

namespace {

using Keys = SecureFolderKeyManager;
constexpr auto kAuto = SecureFolderKeyMode::autoKeychain;
constexpr auto kCustom = SecureFolderKeyMode::customPassword;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searching again from at + 1 also counts overlapping matches; for example, aa occurs twice in
    // aaa.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

SecretQuery autoItem(const Uuid& account, std::optional<bool> synchronizable) {
    // The random key's item is account. followed by the upper-case UUID text, queried as
    // synchronizable or local as the caller asks.
    return {kSecureFolderKeyService, "account." + account.text(), synchronizable};
}

SecretQuery derivedItem(const Uuid& account) {
    // The derived key's item adds .custom to the same account name.
    return {kSecureFolderKeyService, "account." + account.text() + ".custom", std::nullopt};
}

std::string bytesOf(const SecureFolderKey& key) {
    // The key's raw bytes as a string, the form in which the store keeps and compares values.
    return std::string(key.begin(), key.end());
}

TEST_P(KeyManagerContract, CreatesTheRandomKeyOnceAndKeepsHandingItOut) {
    const Uuid account = Uuid::generate();
    // No key exists yet, and getKey must not create one.
    EXPECT_EQ(Keys::getKey(account, kAuto, store()), std::nullopt);

    const auto created = Keys::getOrCreateKey(account, kAuto, true, store());
    ASSERT_TRUE(created);
    // A second call returns the same key instead of a new one.
    EXPECT_EQ(Keys::getOrCreateKey(account, kAuto, true, store()), created);
    EXPECT_EQ(Keys::getKey(account, kAuto, store()), created);
    EXPECT_EQ(store().find(autoItem(account, true)).value, bytesOf(*created)) << "stored as synchronizable";
    // The creation line appears exactly once, so the second call found the stored key.
    EXPECT_EQ(occurrences(debugLog(), "[SecureFolder] created new key for account " + account.text()), 1u);

    const Uuid localAccount = Uuid::generate();
    const auto local = Keys::getOrCreateKey(localAccount, kAuto, false, store());
    ASSERT_TRUE(local);
    EXPECT_NE(local, created);
    // With synchronizable false, the key is stored as a local item.
    EXPECT_EQ(store().find(autoItem(localAccount, false)).value, bytesOf(*local)) << "stored as local";
}

TEST_P(KeyManagerContract, ValuesThatAreNot32BytesAreNoKey) {
    // Items of 0, 16, 31 and 33 bytes under both the random and the derived names must all be
    // refused, because a key is exactly 32 bytes.
    for (size_t length : {0u, 16u, 31u, 33u}) {
        const Uuid account = Uuid::generate();
        const std::string value(length, 'k');
        ASSERT_EQ(store().add({kSecureFolderKeyService, "account." + account.text(), true, value}),
                  SecretStatus::success);
        ASSERT_EQ(
            store().add({kSecureFolderKeyService, "account." + account.text() + ".custom", false, value}),
            SecretStatus::success);
        EXPECT_EQ(Keys::getKey(account, kAuto, store()), std::nullopt) << length;
        EXPECT_EQ(Keys::getKey(account, kCustom, store()), std::nullopt) << length;
    }
}

TEST_P(KeyManagerContract, FindsARandomKeyStoredOnlyAsLocal) {
    const Uuid account = Uuid::generate();
    const SecureFolderKey key = SecureFolderCrypto::generateKey();
    ASSERT_EQ(store().add({kSecureFolderKeyService, "account." + account.text(), false, bytesOf(key)}),
              SecretStatus::success);
    EXPECT_EQ(Keys::getKey(account, kAuto, store()), key);
    // The local key is returned even when a synchronizable key is asked for, and no synchronizable
    // copy is added.
    EXPECT_EQ(Keys::getOrCreateKey(account, kAuto, true, store()), key);
    EXPECT_EQ(store().find(autoItem(account, true)).status, SecretStatus::itemNotFound) << "nothing created";
}

TEST_P(KeyManagerContract, PasswordModeNeverCreatesAKey) {
    const Uuid account = Uuid::generate();
    // Password mode returns nothing until a derived key is saved, and it writes none of the three
    // items.
    EXPECT_EQ(Keys::getOrCreateKey(account, kCustom, true, store()), std::nullopt);
    EXPECT_EQ(store().find(derivedItem(account)).status, SecretStatus::itemNotFound);
    EXPECT_EQ(store().find(autoItem(account, true)).status, SecretStatus::itemNotFound);
    EXPECT_EQ(store().find(autoItem(account, false)).status, SecretStatus::itemNotFound);
}

TEST_P(KeyManagerContract, SavingADerivedKeyAgainReplacesItSilently) {
    const Uuid account = Uuid::generate();
    const auto first = SecureFolderCrypto::deriveKey("first password", account);
    const auto second = SecureFolderCrypto::deriveKey("second password", account);

    EXPECT_TRUE(Keys::saveDerivedKey(account, first, store()));
    // The second save replaces the first and still reports success.
    EXPECT_TRUE(Keys::saveDerivedKey(account, second, store()));
    EXPECT_EQ(Keys::getKey(account, kCustom, store()), second);
    EXPECT_EQ(Keys::getOrCreateKey(account, kCustom, true, store()), second);
    // The derived key is stored with synchronizable false.
    EXPECT_EQ(store().find({kSecureFolderKeyService, "account." + account.text() + ".custom", false}).value,
              bytesOf(second))
        << "kept on this computer only";
    // The count must be exactly 1 over two saves, so the replacing save must not write this line
    // again.
    EXPECT_EQ(occurrences(debugLog(), "[SecureFolder] saved derived key for account " + account.text() +
                                          " (this device only)"),
              1u);
}

TEST_P(KeyManagerContract, RemovingTheDerivedKeyKeepsTheRandomKey) {
    const Uuid account = Uuid::generate();
    const auto randomKey = Keys::getOrCreateKey(account, kAuto, true, store());
    ASSERT_TRUE(Keys::saveDerivedKey(account, SecureFolderCrypto::deriveKey("pw", account), store()));
    // Only the .custom item is removed; the random key created above is still found.
    Keys::removeDerivedKey(account, store());
    EXPECT_EQ(Keys::getKey(account, kCustom, store()), std::nullopt);
    EXPECT_EQ(Keys::getKey(account, kAuto, store()), randomKey);
}

TEST_P(KeyManagerContract, RemovingAnAccountsKeysLeavesOnlyTheSynchronizableKey) {
    const Uuid account = Uuid::generate();
    const SecureFolderKey local = SecureFolderCrypto::generateKey();
    ASSERT_EQ(store().add({kSecureFolderKeyService, "account." + account.text(), false, bytesOf(local)}),
              SecretStatus::success);
    ASSERT_TRUE(Keys::saveDerivedKey(account, SecureFolderCrypto::deriveKey("pw", account), store()));
    const SecureFolderKey shared = SecureFolderCrypto::generateKey();
    ASSERT_EQ(store().add({kSecureFolderKeyService, "account." + account.text(), true, bytesOf(shared)}),
              SecretStatus::success);

    // removeKey deletes the local random item and the derived item but leaves the synchronizable
    // one, which getKey then returns.
    Keys::removeKey(account, store());
    EXPECT_EQ(store().find(autoItem(account, false)).status, SecretStatus::itemNotFound);
    EXPECT_EQ(Keys::getKey(account, kCustom, store()), std::nullopt);
    EXPECT_EQ(Keys::getKey(account, kAuto, store()), shared);

    const Uuid localOnly = Uuid::generate();
    ASSERT_TRUE(Keys::getOrCreateKey(localOnly, kAuto, false, store()));
    // A key created as local is removed completely, so getKey then finds nothing.
    Keys::removeKey(localOnly, store());
    EXPECT_EQ(Keys::getKey(localOnly, kAuto, store()), std::nullopt);
}

// A store whose first add loses a race: another caller's key lands just before it.
class RaceLosingStore final : public SecretStore {
public:
    // Holds a reference to the backend, which must outlive this wrapper.
    RaceLosingStore(SecretStore& inner, SecureFolderKey winner) : inner_(inner), winner_(winner) {}
    SecretLookup find(const SecretQuery& query) noexcept override { return inner_.find(query); }
    // Each add first stores the winner's bytes under the same item, so the caller's own add that
    // follows meets an existing item; the inner store's result for that second add is returned
    // unchanged.
    SecretStatus add(const SecretItem& item) noexcept override {
        inner_.add({item.service, item.account, item.synchronizable, bytesOf(winner_)});
        return inner_.add(item);
    }
    SecretStatus update(const SecretQuery& query, const std::string& value) noexcept override {
        return inner_.update(query, value);
    }
    SecretStatus remove(const SecretQuery& query) noexcept override { return inner_.remove(query); }

private:
    SecretStore& inner_;
    SecureFolderKey winner_;
};

TEST_P(KeyManagerContract, ALostAddEndsWithTheKeyStoredFirst) {
    const Uuid account = Uuid::generate();
    const SecureFolderKey winner = SecureFolderCrypto::generateKey();
    RaceLosingStore racing(store(), winner);

    // getOrCreateKey's add fails because the winner is already stored, and it returns that stored
    // key instead of its own.
    EXPECT_EQ(Keys::getOrCreateKey(account, kAuto, true, racing), winner);
    const std::string log = debugLog();
    // The failed add is logged with the status the backend returned, here -25299, followed by the
    // line saying the existing key is used.
    EXPECT_NE(
        log.find("[SecureFolder] saveAutoKey failed accountKey=account." + account.text() + " status=-25299"),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[SecureFolder] using existing key for account " + account.text() + " (add had failed)"),
        std::string::npos)
        << log;
}

TEST_P(KeyManagerContract, SimultaneousFirstUsesAgreeOnOneKey) {
    const Uuid account = Uuid::generate();
    // Six threads call getOrCreateKey at the same time for a fresh account.
    constexpr int kCallers = 6;
    std::vector<std::optional<SecureFolderKey>> keys(kCallers);
    std::vector<std::thread> callers;
    for (int index = 0; index < kCallers; ++index)
        callers.emplace_back(
            [&, index] { keys[index] = Keys::getOrCreateKey(account, kAuto, true, store()); });
    for (auto& caller : callers)
        caller.join();

    // Every caller must get the same key, and it must be the one the store keeps, whichever
    // thread's add won.
    ASSERT_TRUE(keys[0]);
    for (const auto& key : keys)
        EXPECT_EQ(key, keys[0]);
    EXPECT_EQ(Keys::getKey(account, kAuto, store()), keys[0]);
}

} // namespace
} // namespace tarnwick::test
