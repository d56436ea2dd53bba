/*
 * A SyncStatusModel for tests that keeps the latest values it was given and appends a short text
 * for every call. A test can then compare the whole sequence of a run's calls. Each call also
 * checks, through MainQueue, that it came on the main thread.
 */
#pragma once

#include "platform/MainQueue.h"
#include "sync/SyncStatusModel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick::test {

// Keeps every call a run makes, as text, in order, and checks that each one comes on the main thread.
class RecordingStatusModel final : public SyncStatusModel {
public:
    std::vector<std::string> calls;
    bool active = false;
    std::optional<std::string> errorMessage;
    std::string resultLine;
    // Starts as error, so a run that never reports a status reads as an error.
    SyncRunStatus status = SyncRunStatus::error;

    void setStatus(SyncRunStatus value) override {
        status = value;
        record(value == SyncRunStatus::ok        ? "status ok"
               : value == SyncRunStatus::warning ? "status warning"
                                                 : "status error");
    }
    void setSyncRunActive(bool value) override {
        active = value;
        record(value ? "active" : "inactive");
    }
    bool isSyncRunActive() const override { return active; }
    void setSyncRunListingProgress(std::int64_t files) override {
        record("listing " + std::to_string(files));
    }
    void clearSyncRunListingProgress() override { record("listing cleared"); }
    // Recorded with both numbers, for example "files 2/5" after two of five files.
    void setSyncRunFileProgress(std::int64_t completed, std::int64_t total) override {
        record("files " + std::to_string(completed) + "/" + std::to_string(total));
    }
    void assignLastSyncErrorMessage(std::optional<std::string> message) override {
        errorMessage = message;
        record("error message " + message.value_or("(none)"));
    }
    void assignLastSyncResultLine(std::string line) override {
        resultLine = line;
        record("result line");
    }
    void assignLastRemoteDiskSpace(std::optional<RemoteDiskSpace> space) override {
        // Only whether a value came is recorded; the space itself is not kept.
        record(space ? "disk space" : "disk space none");
    }
    void notifyStatusChange() override { record("changed"); }

private:
    void record(std::string call) {
        // EXPECT rather than ASSERT, so a call from the wrong thread is still recorded, with the
        // call's text in the failure message.
        EXPECT_TRUE(MainQueue::shared().isMainThread()) << call;
        calls.push_back(std::move(call));
    }
};

} // namespace tarnwick::test
