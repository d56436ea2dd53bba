/*
 * Turns the accounts list carried by the cloud store into one JSON text and back. Decoding
 * requires an "accounts" array and a numeric "lastModified", and it reports every failure as none
 * instead of throwing.
 */
#include "config/AccountsCloudPayload.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

using nlohmann::json;

std::string encodeAccountsCloudPayload(const AccountsCloudPayload& payload) {
    json accounts = json::array();
    for (const auto& account : payload.accounts)
        accounts.push_back(encodeJSON(account));
    json object = {{"accounts", std::move(accounts)}};
    // Left out when there is none; decoding treats a missing key and a null alike.
    if (payload.currentAccountId)
        object["currentAccountId"] = *payload.currentAccountId;
    object["lastModified"] = payload.lastModified;
    return object.dump();
}

std::optional<AccountsCloudPayload> decodeAccountsCloudPayload(std::string_view bytes) noexcept {
    try {
        // Bad JSON parses to a discarded value, which is not an object.
        const auto object = json::parse(bytes, nullptr, false);
        if (!object.is_object())
            return std::nullopt;
        const auto accounts = object.find("accounts");
        const auto lastModified = object.find("lastModified");
        const auto current = object.find("currentAccountId");
        if (accounts == object.end() || !accounts->is_array() || lastModified == object.end() ||
            !lastModified->is_number())
            return std::nullopt;
        AccountsCloudPayload payload;
        // An account that cannot be decoded throws, and the catch below drops the whole payload.
        for (const auto& account : *accounts)
            payload.accounts.push_back(decodeAccount(account));
        if (current != object.end() && !current->is_null()) {
            if (!current->is_string())
                return std::nullopt;
            payload.currentAccountId = current->get<std::string>();
        }
        payload.lastModified = lastModified->get<double>();
        return payload;
    } catch (...) {
        return std::nullopt; // an unreadable payload counts as none
    }
}

} // namespace tarnwick
