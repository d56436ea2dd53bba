#include "cli/AccountResolution.h"

#include "cli/CommandSupport.h"
#include "config/AccountManager.h"

namespace tarnwick::cli {

std::optional<Account> resolveAccount(const std::string& nameOrId) {
    auto& store = AccountManager::shared();
    if (const auto id = Uuid::parse(nameOrId))
        if (auto found = store.account(*id))
            return found;
    for (const auto& account : store.accounts())
        if (account.displayName == nameOrId)
            return account;
    return std::nullopt;
}

Account requireAccount(const std::string& nameOrIdOrEmpty) {
    if (nameOrIdOrEmpty.empty()) {
        if (auto current = AccountManager::shared().currentAccount())
            return *current;
        throw UsageError("No account is in use; name one, or add one with \"tarnwick-cli accounts add\".");
    }
    if (auto account = resolveAccount(nameOrIdOrEmpty))
        return *account;
    throw UsageError("No account is called \"" + nameOrIdOrEmpty + "\".");
}

} // namespace tarnwick::cli
