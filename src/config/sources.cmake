# Accounts, configuration record, data folder and debug log.
target_sources(tarnwick_core PRIVATE
  config/Account.cpp
  config/AccountsCloudPayload.cpp
  config/AccountManager.cpp
  config/AppGroupConfig.cpp
  config/AppPaths.cpp
  config/DefaultsKeys.cpp
  config/Enumerations.cpp
  config/FPLog.cpp
  config/ProtocolNames.cpp
  config/SettingsManager.cpp
  config/SettingsManagerCleanup.cpp
  config/SettingsManagerCloud.cpp
  config/TemporaryPlace.cpp
)
