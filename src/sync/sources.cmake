# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  sync/JournalCoding.cpp
  sync/SyncJournal.cpp
  sync/Utf8.cpp
)
