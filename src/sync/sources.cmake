# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  sync/DirectoryAccess.cpp
  sync/EmptyDirectoryCleanup.cpp
  sync/JournalCoding.cpp
  sync/JournalEntry.cpp
  sync/LocalPathRules.cpp
  sync/LocalTree.cpp
  sync/PlanDecision.cpp
  sync/SyncJournal.cpp
  sync/StringPool.cpp
  sync/SyncPlanner.cpp
  sync/UnknownSubtrees.cpp
  sync/Utf8.cpp
)
