/*
 * Runs the behaviour every secret store must share against each back end that a test program
 * instantiates `SecretStoreContract` with, through the `store()` the fixture built. An item's
 * identity is its service, account and synchronizable flag, so one service and account can hold a
 * synchronizable and a local item side by side. A query whose `synchronizable` is `std::nullopt`
 * matches only local items. `add` never overwrites, and `update` and `remove` touch only what the
 * query matches. Each test takes a fresh service name first, so items left by other tests or runs
 * never match.
 */
#include "securefolder/SecretStoreContract.h"

#include "platform/Uuid.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// A service name of the test's own, so runs against a shared keyring never see each other's items.
std::string freshService() {
    return "Tarnwick.Test." + Uuid::generate().text();
}

TEST_P(SecretStoreContract, AddsAndFindsBinaryValues) {
    const std::string service = freshService();
    // Twelve bytes with a NUL at each end: 0x00, 0x01, 0xff, a space, six letters, a space, 0x00;
    // the explicit length keeps the constructor from stopping at the first NUL, so the store must
    // round-trip embedded zeros.
    const std::string value("\x00\x01\xff secret \x00", 12);
    // Before any add the fresh service holds nothing, so a miss answers `itemNotFound` rather than
    // failing.
    EXPECT_EQ(store().find({service, "a", std::nullopt}).status, SecretStatus::itemNotFound);
    ASSERT_EQ(store().add({service, "a", false, value}), SecretStatus::success);

    const SecretLookup found = store().find({service, "a", std::nullopt});
    EXPECT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(found.value, value);
    // Same service, other account: the account is part of the identity, so the item under "a" does
    // not answer.
    EXPECT_EQ(store().find({service, "b", std::nullopt}).status, SecretStatus::itemNotFound);
}

TEST_P(SecretStoreContract, AddNeverReplacesAnItemWithTheSameIdentity) {
    const std::string service = freshService();
    ASSERT_EQ(store().add({service, "a", true, "first"}), SecretStatus::success);
    // A second add with the same identity is refused, and the check below shows the first value is
    // untouched.
    EXPECT_EQ(store().add({service, "a", true, "second"}), SecretStatus::duplicateItem);
    EXPECT_EQ(store().find({service, "a", true}).value, "first");
    // The same service and account once more, not synchronizable, is another item.
    EXPECT_EQ(store().add({service, "a", false, "local"}), SecretStatus::success);
    EXPECT_EQ(store().find({service, "a", false}).value, "local");
    EXPECT_EQ(store().find({service, "a", true}).value, "first");
}

// As in the keychain: a query that does not name `synchronizable` sees only non-synchronizable items.
TEST_P(SecretStoreContract, UnnamedSynchronizableMatchesOnlyLocalItems) {
    const std::string service = freshService();
    ASSERT_EQ(store().add({service, "shared", true, "s"}), SecretStatus::success);
    ASSERT_EQ(store().add({service, "local", false, "l"}), SecretStatus::success);

    // Each row is a lookup against one synchronizable item ("shared") and one local item
    // ("local"); only a flag of `true` reaches the first, while `false` and unnamed both reach the
    // second.
    const struct {
        const char* account;
        std::optional<bool> synchronizable;
        SecretStatus expected;
    } cases[] = {
        {"shared", std::nullopt, SecretStatus::itemNotFound},
        {"shared", true, SecretStatus::success},
        {"shared", false, SecretStatus::itemNotFound},
        {"local", std::nullopt, SecretStatus::success},
        {"local", false, SecretStatus::success},
        {"local", true, SecretStatus::itemNotFound},
    };
    // The failure message prints the flag as true, false or unnamed, so a failing row can be told
    // apart.
    for (const auto& entry : cases)
        EXPECT_EQ(store().find({service, entry.account, entry.synchronizable}).status, entry.expected)
            << entry.account << " "
            << (entry.synchronizable ? (*entry.synchronizable ? "true" : "false") : "unnamed");
}

TEST_P(SecretStoreContract, UpdatesOnlyMatchingItems) {
    const std::string service = freshService();
    // Updating in an empty service finds nothing and creates nothing.
    EXPECT_EQ(store().update({service, "a", std::nullopt}, "x"), SecretStatus::itemNotFound);
    ASSERT_EQ(store().add({service, "a", true, "shared"}), SecretStatus::success);
    // Only the synchronizable item exists now, and an unnamed query cannot see it, so the update
    // still misses.
    EXPECT_EQ(store().update({service, "a", std::nullopt}, "x"), SecretStatus::itemNotFound);
    ASSERT_EQ(store().add({service, "a", false, "old"}), SecretStatus::success);

    // With a local item present, the same unnamed update hits it alone; the synchronizable value
    // stays "shared".
    EXPECT_EQ(store().update({service, "a", std::nullopt}, "new"), SecretStatus::success);
    EXPECT_EQ(store().find({service, "a", false}).value, "new");
    EXPECT_EQ(store().find({service, "a", true}).value, "shared");
}

TEST_P(SecretStoreContract, RemovesOnlyMatchingItems) {
    const std::string service = freshService();
    ASSERT_EQ(store().add({service, "a", true, "shared"}), SecretStatus::success);
    ASSERT_EQ(store().add({service, "a", false, "local"}), SecretStatus::success);
    ASSERT_EQ(store().add({service, "b", false, "other"}), SecretStatus::success);

    // The unnamed query removes only the local "a"; the second remove then has nothing left to
    // match.
    EXPECT_EQ(store().remove({service, "a", std::nullopt}), SecretStatus::success);
    EXPECT_EQ(store().remove({service, "a", std::nullopt}), SecretStatus::itemNotFound);
    EXPECT_EQ(store().find({service, "a", false}).status, SecretStatus::itemNotFound);
    // The synchronizable "a" and the other account's item both survive the removal.
    EXPECT_EQ(store().find({service, "a", true}).value, "shared");
    EXPECT_EQ(store().find({service, "b", false}).value, "other");
}

} // namespace
} // namespace tarnwick::test
