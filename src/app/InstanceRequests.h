#pragma once

#include "app/TarnwickApp.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

// What a second start or tarnwick-cli asks the running instance, and its answers (main thread):
//   {"command":"open","urls":[...]}  → opens the windows the "tarnwick" addresses name; {"ok":true}
//   {"command":"status"}             → statusSnapshot()
//   {"command":"sync"}               → starts a user-initiated sync; {"ok":true}
// Anything else gets {"error":"..."}.
nlohmann::json answerInstanceRequest(TarnwickApp& app, const nlohmann::json& request);

// The state a user asks for: account, sync state, last result line and error, next sync, pause switch.
nlohmann::json statusSnapshot(ApplicationServices& services);

// The snapshot as lines for a terminal.
std::string statusText(const nlohmann::json& snapshot);

} // namespace tarnwick
