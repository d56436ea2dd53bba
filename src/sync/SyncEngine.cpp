#include "sync/SyncEngine.h"

#include "platform/Error.h"
#include "platform/MainQueue.h"

#include <memory>

namespace tarnwick {
namespace {

std::unique_ptr<SyncRunControl>& sharedControl() {
    static std::unique_ptr<SyncRunControl> control;
    return control;
}

} // namespace

void SyncEngine::configure(SyncRunControl::Environment environment) {
    sharedControl() = std::make_unique<SyncRunControl>(std::move(environment));
}

SyncRunControl& SyncEngine::shared() {
    if (!sharedControl())
        throw Error(kAppErrorDomain, 6, "The sync engine was not set up.");
    return *sharedControl();
}

void SyncEngine::run(SyncRunControl::Completion completion) {
    shared().run(std::move(completion));
}

void SyncEngine::triggerSync() {
    shared().triggerSync();
}

void SyncEngine::runWithConfig(std::optional<AppGroupConfig> config, std::optional<Uuid> accountId,
                               std::optional<std::filesystem::path> syncBase,
                               SyncRunControl::Completion completion) {
    shared().runWithConfig(std::move(config), std::move(accountId), std::move(syncBase),
                           std::move(completion));
}

ChangeNotifier<UserInitiatedSyncFinished>& SyncEngine::userInitiatedSyncFinished() {
    static ChangeNotifier<UserInitiatedSyncFinished> notifier;
    return notifier;
}

void syncNow(SyncRunControl& control, bool userInitiated, SyncRunControl::Completion completion) {
    control.run([userInitiated, completion = std::move(completion)](std::optional<std::string> message) {
        if (userInitiated && (!message || message->find("already running") == std::string::npos))
            MainQueue::shared().post([] { SyncEngine::userInitiatedSyncFinished().notify({}); });
        if (completion)
            completion(message);
    });
}

void syncNow(bool userInitiated, SyncRunControl::Completion completion) {
    syncNow(SyncEngine::shared(), userInitiated, std::move(completion));
}

} // namespace tarnwick
