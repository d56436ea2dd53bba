# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  sync/ErrorText.cpp
  sync/JournalCoding.cpp
  sync/StorageIssueCollector.cpp
  sync/SyncDiskFullAlert.cpp
  sync/SyncJournal.cpp
  sync/SyncStorageErrorDetector.cpp
  sync/Utf8.cpp
)
