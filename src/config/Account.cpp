/*
 * Converts accounts to and from JSON. Each account is an object holding its UUID text as id, its
 * displayName and the nested config, and the accounts file is a JSON array of such objects.
 * Decoding checks each record's shape and throws Error code 10 at the first bad one, so one bad
 * entry rejects the whole file.
 */
#include "config/Account.h"

#include "platform/Error.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

using nlohmann::json;

json encodeJSON(const Account& account) {
    return {{"id", account.id.text()},
            {"displayName", account.displayName},
            {"config", encodeJSON(account.config)}};
}

Account decodeAccount(const json& object) {
    if (!object.is_object())
        throw Error(kAppErrorDomain, 10, "An account record is not an object.");
    const auto id = object.find("id");
    const auto name = object.find("displayName");
    const auto config = object.find("config");
    // Only the presence of config is checked here; its content is left to decodeAppGroupConfig.
    if (id == object.end() || !id->is_string() || name == object.end() || !name->is_string() ||
        config == object.end())
        throw Error(kAppErrorDomain, 10, "An account record lacks \"id\", \"displayName\" or \"config\".");
    const auto uuid = Uuid::parse(id->get<std::string>());
    if (!uuid)
        throw Error(kAppErrorDomain, 10, "An account identifier is not a UUID.");
    return Account{*uuid, name->get<std::string>(), decodeAppGroupConfig(*config)};
}

std::string encodeAccountsFile(const std::vector<Account>& accounts) {
    json array = json::array();
    for (const auto& account : accounts)
        array.push_back(encodeJSON(account));
    return array.dump();
}

std::vector<Account> decodeAccountsFile(const std::string& bytes) {
    // With exceptions off, malformed text parses to a discarded value, which is not an array, so
    // it gets the same Error as valid JSON of the wrong shape.
    const auto parsed = json::parse(bytes, nullptr, false);
    if (!parsed.is_array())
        throw Error(kAppErrorDomain, 10, "The accounts file is not a JSON array.");
    std::vector<Account> accounts;
    for (const auto& object : parsed)
        accounts.push_back(decodeAccount(object));
    return accounts;
}

} // namespace tarnwick
