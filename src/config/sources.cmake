# Accounts, configuration record, data folder and debug log.
target_sources(tarnwick_core PRIVATE
  config/AppGroupConfig.cpp
  config/AppPaths.cpp
  config/Enumerations.cpp
  config/FPLog.cpp
)
