# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  sync/ErrorText.cpp
  sync/StorageIssueCollector.cpp
  sync/SyncDiskFullAlert.cpp
  sync/SyncStorageErrorDetector.cpp
)
