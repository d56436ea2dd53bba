# Application model without widgets: the composition root, start-up and schedule, status model.
target_sources(tarnwick_core PRIVATE
  app/AccountOperations.cpp
  app/AppNotifications.cpp
  app/ApplicationServices.cpp
  app/ConnectionForm.cpp
  app/InstanceRequests.cpp
  app/MenuBarStatus.cpp
  app/MenuBarStatusManager.cpp
  app/MenuBarSyncStatusModel.cpp
  app/SecureFolderKeyChange.cpp
  app/SyncIntervalOption.cpp
  app/SyncTimer.cpp
  app/TarnwickApp.cpp
)
