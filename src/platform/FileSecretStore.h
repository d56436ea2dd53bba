#pragma once

#include "platform/SecretStore.h"

#include <filesystem>
#include <vector>

namespace tarnwick {

// Secrets in one JSON file readable by the user only (0600), for machines without a Secret Service.
// The default file is secrets.json in the configuration folder, outside the data folder, so that
// removing local data keeps the keys. Every change is a locked read-modify-write of the whole file.
class FileSecretStore final : public SecretStore {
public:
    FileSecretStore() = default; // $XDG_CONFIG_HOME/Tarnwick/secrets.json, resolved on every call
    explicit FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

    SecretLookup find(const SecretQuery& query) noexcept override;
    SecretStatus add(const SecretItem& item) noexcept override;
    SecretStatus update(const SecretQuery& query, const std::string& value) noexcept override;
    SecretStatus remove(const SecretQuery& query) noexcept override;

private:
    using Items = std::vector<SecretItem>;
    // Runs `change` on the items under the lock and stores them when it returns success.
    template <typename Change> SecretStatus modify(Change change) noexcept;
    std::optional<std::filesystem::path> file() const noexcept;
    // None when the file exists but cannot be read or parsed: it is then never overwritten.
    std::optional<Items> load(const std::filesystem::path& file) const noexcept;
    static bool store(const std::filesystem::path& file, const Items& items) noexcept;

    std::optional<std::filesystem::path> file_;
};

} // namespace tarnwick
