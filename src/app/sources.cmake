# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  app/MenuBarSyncStatusModel.cpp
  app/SyncEngineSetup.cpp
)
