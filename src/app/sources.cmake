# Application model without widgets: the composition root, start-up and schedule, status model,
# update checker, local-data removal.
target_sources(tarnwick_core PRIVATE
  app/AccountOperations.cpp
  app/AppNotifications.cpp
  app/AppUpdateController.cpp
  app/AppcastReader.cpp
  app/ApplicationServices.cpp
  app/AppVersionLine.cpp
  app/FeedFetcher.cpp
  app/ConnectionForm.cpp
  app/InstanceRequests.cpp
  app/LocalDataRemoval.cpp
  app/MenuBarStatus.cpp
  app/MenuBarStatusManager.cpp
  app/MenuBarSyncStatusModel.cpp
  app/PreUninstallCleanup.cpp
  app/StatusMenuContent.cpp
  app/SecureFolderKeyChange.cpp
  app/SettingsStatusTexts.cpp
  app/SyncIntervalOption.cpp
  app/SyncTimer.cpp
  app/TarnwickApp.cpp
  app/UpdateVersion.cpp
)
