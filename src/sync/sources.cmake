# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  sync/ConcurrentDownloads.cpp
  sync/DirectoryAccess.cpp
  sync/DownloadTask.cpp
  sync/DriveFiles.cpp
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
  sync/SyncEngine.cpp
  sync/SyncExecution.cpp
  sync/SyncJournal.cpp
  sync/SyncPlanner.cpp
  sync/SyncResultLine.cpp
  sync/SyncRunBody.cpp
  sync/SyncRunControl.cpp
  sync/SyncStorageErrorDetector.cpp
  sync/TransferErrors.cpp
  sync/UnknownSubtrees.cpp
  sync/UploadTask.cpp
)
