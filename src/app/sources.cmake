# Application model without widgets: status model, schedule, update checker.
target_sources(tarnwick_core PRIVATE
  app/AppUpdateController.cpp
  app/AppcastReader.cpp
  app/FeedFetcher.cpp
  app/LocalDataRemoval.cpp
  app/MenuBarStatus.cpp
  app/MenuBarStatusManager.cpp
  app/MenuBarSyncStatusModel.cpp
  app/SyncEngineSetup.cpp
  app/UpdateVersion.cpp
)
