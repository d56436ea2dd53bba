/*
 * Lists every user-defaults key the application reads, with its type, meaning and accepted values,
 * and looks one up by name.
 */
#include "config/DefaultsKeys.h"

#include <algorithm>

namespace tarnwick {
namespace {

using enum DefaultsValueType;

// Names are matched exactly and case-sensitively. An empty allowedValues list accepts any value of
// the type. Integer choices are kept as text, such as "300".
const std::vector<DefaultsKey> kKeys = {
    {"Tarnwick.syncIntervalSeconds", integer, "automatic sync interval in seconds", {"60", "300", "900"}},
    {"Tarnwick.syncPaused", boolean, "automatic syncs paused", {}},
    {"Tarnwick.resetLogOnStart", boolean, "empty the debug log at every launch", {}},
    {"Tarnwick.debugLogging", boolean, "debug logging switched on", {}},
    {"Tarnwick.OpenSettingsPending", boolean, "open the settings window at the next launch", {}},
    {"Tarnwick.OpenHelpPending", boolean, "open the help window at the next launch", {}},
    {"currentAccountId", text, "identifier of the account in use", {}},
    {"syncCredentialsWithiCloud", boolean, "mirror accounts through the cloud store", {}},
    {"Tarnwick.didPreUninstallCleanup", boolean, "local data was removed before an uninstall", {}},
    {"Tarnwick.cloudStoreFolder", text, "folder that holds the cloud store's files", {}},
    {"Tarnwick.mountPoint", text, "where the drive appears (default ~/Tarnwick)", {}},
    {"Tarnwick.driveMode",
     text,
     "drive kind: an ext4 image mounted with FUSE, or a plain folder",
     {"image", "folder"}},
    {"Tarnwick.secretStore", text, "where secure-folder keys are kept", {"auto", "keyring", "file"}},
    {"SUFeedURL", text, "address of the update feed", {}},
};

} // namespace

// The span views the file-scope vector, which lives until the program ends.
std::span<const DefaultsKey> knownDefaultsKeys() noexcept {
    return kKeys;
}

const DefaultsKey* findDefaultsKey(std::string_view name) noexcept {
    // A linear scan that returns the first entry with exactly this name; an unknown name gives
    // nullptr, never a default entry.
    const auto found =
        std::find_if(kKeys.begin(), kKeys.end(), [&](const DefaultsKey& key) { return key.name == name; });
    return found == kKeys.end() ? nullptr : &*found;
}

} // namespace tarnwick
