# Application model without widgets: status model, schedule, update checker.
target_sources(tarnwick_core PRIVATE
  app/MenuBarStatus.cpp
  app/MenuBarStatusManager.cpp
)
