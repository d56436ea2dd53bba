/*
 * Forwards account lookup to the account operations of the shared application services.
 */
#include "cli/AccountResolution.h"

#include "cli/CliServices.h"

namespace tarnwick::cli {

std::optional<Account> resolveAccount(const std::string& nameOrId) {
    return applicationServices().accountOperations().find(nameOrId);
}

Account requireAccount(const std::string& nameOrIdOrEmpty) {
    return applicationServices().accountOperations().require(nameOrIdOrEmpty);
}

} // namespace tarnwick::cli
