/*
 * Answers the JSON requests the running instance receives and builds the status snapshot they
 * read. A "sync" request goes through startUserSync. If the app reports a run already going,
 * startUserSyncWhenIdle polls the main queue until the run control is idle and then starts the
 * request again. Tickets and the finished count tell a requester when its sync ended, and a shared
 * lifetime token stops posted work once this object is gone.
 */
#include "app/InstanceRequests.h"

#include "platform/LogText.h"
#include "platform/MainQueue.h"

#include <ctime>

namespace tarnwick {
namespace {

constexpr std::chrono::milliseconds kIdlePoll{200};

std::string statusName(MenuBarStatus status) {
    switch (status) {
    case MenuBarStatus::ok:
        return "ok";
    case MenuBarStatus::synced:
        return "synced";
    case MenuBarStatus::warning:
        return "warning";
    case MenuBarStatus::error:
        return "error";
    }
    return "error";
}

std::string localTime(std::int64_t unixSeconds) {
    const std::time_t seconds = unixSeconds;
    // localtime_r fills a caller-owned struct rather than the C library's shared one. The
    // 19-character result fits the 32-byte buffer.
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace

nlohmann::json statusSnapshot(ApplicationServices& services) {
    const auto& model = services.statusModel();
    nlohmann::json snapshot = {
        {"status", statusName(model.status())},
        {"syncing", model.isSyncRunActive()},
        {"paused", model.syncPaused()},
        {"lastResultLine", model.lastSyncResultLine()},
    };
    // Optional keys appear only when they have a value; statusText relies on this through contains
    // and value defaults.
    if (const auto account = services.accounts().currentAccount())
        snapshot["account"] = {{"id", account->id.text()}, {"name", account->displayName}};
    if (model.isSyncRunActive())
        snapshot["progress"] = model.syncRunProgressDisplayLine();
    if (const auto& message = model.lastSyncErrorMessage())
        snapshot["lastErrorMessage"] = *message;
    if (const auto& next = model.nextSyncFireDate())
        snapshot["nextSync"] =
            std::chrono::duration_cast<std::chrono::seconds>(next->time_since_epoch()).count();
    if (!model.lastSyncFailures().empty()) {
        auto failures = nlohmann::json::array();
        for (const auto& failure : model.lastSyncFailures())
            failures.push_back({{"path", failure.path}, {"reason", failure.reason}});
        snapshot["failures"] = failures;
    }
    if (const auto drive = services.volume().currentSyncFolderURL())
        snapshot["drive"] = drive->string();
    return snapshot;
}

std::string failureLines(const std::vector<SyncFileFailure>& failures) {
    std::string text;
    for (const auto& failure : failures)
        text += "  " + escapedForLog(failure.path) + ": " + escapedForLog(failure.reason) + "\n";
    return text;
}

std::string statusText(const nlohmann::json& snapshot) {
    std::string text;
    const auto line = [&text](const std::string& key, const std::string& value) {
        text += key + ": " + escapedForTerminal(value) + "\n";
    };
    // Every read has a default, so a snapshot lacking a key still prints its line: "none" for no
    // account, "not mounted" for no drive.
    line("Account", snapshot.contains("account") ? snapshot["account"].value("name", "") : "none");
    line("Drive", snapshot.value("drive", "not mounted"));
    // While a run is active, its progress line replaces the status word.
    line("State", snapshot.value("syncing", false) ? snapshot.value("progress", "Syncing…")
                                                   : snapshot.value("status", ""));
    if (!snapshot.value("lastResultLine", "").empty())
        line("Last sync", snapshot.value("lastResultLine", ""));
    for (const auto& failure : snapshot.value("failures", nlohmann::json::array()))
        text += "  " + escapedForLog(failure.value("path", "")) + ": " +
                escapedForLog(failure.value("reason", "")) + "\n";
    if (snapshot.contains("lastErrorMessage"))
        line("Message", snapshot["lastErrorMessage"].get<std::string>());
    if (snapshot.contains("nextSync"))
        line("Next sync", localTime(snapshot["nextSync"].get<std::int64_t>()));
    line("Paused", snapshot.value("paused", false) ? "yes" : "no");
    return text;
}

// Each request ends with one completion, so a count tells a requester its sync ended.
void InstanceRequests::startUserSync() {
    // The weak pointer makes the callback do nothing once this object is destroyed before the sync
    // ends.
    app_.syncNowFromUser([this, alive = std::weak_ptr(lifetime_)](std::optional<std::string> message) {
        if (!alive.lock())
            return;
        // Folded into a run that started before the request: that run may not see what the requester
        // just did (a saved file, an allowed deletion), so the request runs once more after it.
        if (message && message->find("already running") != std::string::npos) {
            startUserSyncWhenIdle();
            return;
        }
        // Only a completion that was not folded into another run counts, so each ticket is matched
        // by exactly one increment. A nullopt message clears the previous one, which leaves
        // "lastUserSyncMessage" out of the next status.
        ++userSyncsFinished_;
        lastUserSyncMessage_ = std::move(message);
    });
}

void InstanceRequests::startUserSyncWhenIdle() {
    MainQueue::shared().postAfter(kIdlePoll, [this, alive = std::weak_ptr(lifetime_)] {
        if (!alive.lock())
            return;
        // Rechecked every 200 ms; the request starts only once the run control reports no run.
        if (app_.services().runControl().isSyncing())
            startUserSyncWhenIdle();
        else
            startUserSync();
    });
}

nlohmann::json InstanceRequests::answer(const nlohmann::json& request) {
    const auto command = request.value("command", "");
    if (command == "open") {
        std::vector<std::string> urls;
        for (const auto& url : request.value("urls", nlohmann::json::array()))
            if (url.is_string())
                urls.push_back(url.get<std::string>());
        app_.openURLs(urls);
        return {{"ok", true}};
    }
    if (command == "status") {
        // What tarnwick-cli changed in the accounts shows at once (a new account in use switches the drive).
        app_.services().applyAccountChangesFromDisk();
        auto snapshot = statusSnapshot(app_.services());
        snapshot["userSyncsFinished"] = userSyncsFinished_;
        if (lastUserSyncMessage_)
            snapshot["lastUserSyncMessage"] = *lastUserSyncMessage_;
        return snapshot;
    }
    if (command == "sync") {
        // Only a JSON boolean true lifts the brake; the string "true" or the number 1 does not.
        if (const auto allow = request.find("allowDeletions");
            allow != request.end() && allow->is_boolean() && allow->get<bool>())
            app_.services().runControl().allowMassDeletionsInNextRun();
        startUserSync();
        // Tickets count from 1. The first request gets 1, and the requester waits until
        // "userSyncsFinished" reaches it.
        return {{"ok", true}, {"ticket", ++userSyncsRequested_}};
    }
    // A request without "command" reads as "" and gets the answer Unknown request "".
    return {{"error", "Unknown request \"" + command + "\"."}};
}

} // namespace tarnwick
