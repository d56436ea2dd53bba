#pragma once

#include "config/Account.h"

#include <optional>
#include <string>

namespace tarnwick::cli {

// The account named by identifier (either letter case) or display name; none when nothing matches.
std::optional<Account> resolveAccount(const std::string& nameOrId);

// The account named by the argument, or the account in use when it is empty.
// Throws InvalidInputError with a clear message when there is no such account.
Account requireAccount(const std::string& nameOrIdOrEmpty);

} // namespace tarnwick::cli
