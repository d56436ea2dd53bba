#pragma once

#include "drive/SyncVolumeManager.h"
#include "platform/EventLoop.h"
#include "support/TestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test {

// A volume manager in an isolated home with the test's own account, layout and history recorder. Every
// fuse2fs mount below the home is detached in TearDown, also when the test failed half-way.
class DriveTest : public IsolatedHomeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A manager as a new process would have it; the test owns at most one at a time through manager().
    std::unique_ptr<SyncVolumeManager> makeManager();
    SyncVolumeManager& manager();
    void replaceManager() { manager_ = makeManager(); }

    DriveMountResult mountNow();
    void unmountNow();
    // Runs the main queue until `done` (at most two minutes); false when it did not happen.
    bool runMainQueueUntil(const std::function<bool()>& done);

    drive::DriveLayout layout() const;
    std::filesystem::path mountPoint() const { return home() / mountPointName; }
    std::filesystem::path imageFile() const { return layout().imageFile(account); }
    std::string debugLog() const;

    Uuid account = Uuid::generate();
    std::string mountPointName = "Tarnwick";
    drive::DriveMode mode = drive::DriveMode::image;
    std::vector<Uuid> accountsStartedWithoutHistory;

private:
    void detachLeftoverMounts();

    std::unique_ptr<EventLoop> loop_;
    std::unique_ptr<SyncVolumeManager> manager_;
};

// Processes that serve an image below `folder` are killed when a test leaves them behind.
void killFuse2fsBelow(const std::filesystem::path& folder);

} // namespace tarnwick::test
