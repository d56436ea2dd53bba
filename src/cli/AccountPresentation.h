#pragma once

#include "config/Account.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tarnwick::cli {

// The account as JSON for scripts; the password is replaced by "passwordSet".
nlohmann::json accountJson(const Account& account, bool isCurrent);
// One line for `accounts list`.
std::string accountSummaryLine(const Account& account, bool isCurrent);
// The block for `accounts show`.
std::string accountDetails(const Account& account, bool isCurrent);

} // namespace tarnwick::cli
