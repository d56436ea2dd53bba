#pragma once

#include "platform/SecretStore.h"

namespace tarnwick {

// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, in the default
// collection, under the schema "Tarnwick.GenericPassword" with the attributes service, account and
// synchronizable. A locked collection that would need a prompt counts as unavailable.
class KeyringSecretStore final : public SecretStore {
public:
    SecretLookup find(const SecretQuery& query) noexcept override;
    SecretStatus add(const SecretItem& item) noexcept override;
    SecretStatus update(const SecretQuery& query, const std::string& value) noexcept override;
    SecretStatus remove(const SecretQuery& query) noexcept override;

    // True when a Secret Service owns its name on the session bus or can be started there. Never
    // starts a bus of its own.
    static bool serviceAnswers() noexcept;
};

} // namespace tarnwick
