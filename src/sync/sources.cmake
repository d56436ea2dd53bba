# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  sync/DirectoryAccess.cpp
  sync/EmptyDirectoryCleanup.cpp
  sync/ErrorText.cpp
  sync/JournalCoding.cpp
  sync/JournalEntry.cpp
  sync/LocalPathRules.cpp
  sync/LocalTree.cpp
  sync/PlanDecision.cpp
  sync/StorageIssueCollector.cpp
  sync/StringPool.cpp
  sync/SyncDiskFullAlert.cpp
  sync/SyncJournal.cpp
  sync/SyncPlanner.cpp
  sync/SyncStorageErrorDetector.cpp
  sync/UnknownSubtrees.cpp
  sync/Utf8.cpp
)
