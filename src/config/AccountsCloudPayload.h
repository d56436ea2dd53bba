#pragma once

#include "config/Account.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The accounts as the cloud store carries them under kAccountsCloudKey, passwords included.
struct AccountsCloudPayload {
    std::vector<Account> accounts;
    // The current account's identifier as upper-case text; none when there is no current account.
    std::optional<std::string> currentAccountId;
    // When the payload was written, in seconds since 1 January 2001 UTC.
    double lastModified = 0;

    bool operator==(const AccountsCloudPayload&) const = default;
};

inline constexpr const char* kAccountsCloudKey = "Tarnwick.accounts_json";

// {"accounts": [...], "currentAccountId": "..." (left out when none), "lastModified": seconds}.
std::string encodeAccountsCloudPayload(const AccountsCloudPayload& payload);
// None for bytes that are not such an object ("accounts" and "lastModified" are required).
std::optional<AccountsCloudPayload> decodeAccountsCloudPayload(std::string_view bytes) noexcept;

} // namespace tarnwick
