#pragma once

#include "config/AppGroupConfig.h"
#include "platform/Uuid.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tarnwick {

// One configured server: its identity, the name shown to the user and how to reach it.
struct Account {
    Uuid id;
    std::string displayName;
    AppGroupConfig config;

    bool operator==(const Account&) const = default;
};

nlohmann::json encodeJSON(const Account& account);
// Throws Error when a key is missing or has the wrong type.
Account decodeAccount(const nlohmann::json& object);
// The accounts file: a JSON array of account objects.
std::string encodeAccountsFile(const std::vector<Account>& accounts);
std::vector<Account> decodeAccountsFile(const std::string& bytes);

} // namespace tarnwick
