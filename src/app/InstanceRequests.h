#pragma once

#include "app/TarnwickApp.h"

#include <memory>
#include <nlohmann/json.hpp>

namespace tarnwick {

// What a second start or tarnwick-cli asks the running instance, and its answers (main thread):
//   {"command":"open","urls":[...]}  → opens the windows the "tarnwick" addresses name; {"ok":true}
//   {"command":"status"}             → statusSnapshot() plus "userSyncsFinished" and "lastUserSyncMessage"
//   {"command":"sync"}               → starts a user-initiated sync; {"ok":true,"ticket":<n>}: the
//                                       sync has ended once "userSyncsFinished" reaches n. A request
//                                       that meets a run in progress is asked again once that run and
//                                       its re-run are over, so the requester learns the result of a
//                                       run that started after it asked. With "allowDeletions":true the
//                                       next run may pass the mass-deletion brake.
// Anything else gets {"error":"..."}.
class InstanceRequests {
public:
    explicit InstanceRequests(TarnwickApp& app) : app_(app) {}
    nlohmann::json answer(const nlohmann::json& request);

private:
    void startUserSync();
    void startUserSyncWhenIdle();

    TarnwickApp& app_;
    std::int64_t userSyncsRequested_ = 0;
    std::int64_t userSyncsFinished_ = 0;
    std::optional<std::string> lastUserSyncMessage_;
    // Work posted to the main queue runs only while this lives.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// The state a user asks for: account, sync state, last result line and error, next sync, pause switch.
nlohmann::json statusSnapshot(ApplicationServices& services);

// One line per failed file: "  <path>: <reason>".
std::string failureLines(const std::vector<SyncFileFailure>& failures);

// The snapshot as lines for a terminal.
std::string statusText(const nlohmann::json& snapshot);

} // namespace tarnwick
