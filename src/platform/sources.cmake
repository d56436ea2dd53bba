# Linux stand-ins for the platform services; no Qt.
target_sources(tarnwick_core PRIVATE
  platform/AtomicFile.cpp
  platform/CancellationToken.cpp
  platform/ChildProcess.cpp
  platform/CloudKeyValueStore.cpp
  platform/Error.cpp
  platform/EventLoop.cpp
  platform/FileSecretStore.cpp
  platform/InterProcessLock.cpp
  platform/KeyringSecretStore.cpp
  platform/LogText.cpp
  platform/MainQueue.cpp
  platform/PendingFile.cpp
  platform/SecretStore.cpp
  platform/ShutdownSignals.cpp
  platform/SingleInstance.cpp
  platform/SystemLog.cpp
  platform/TextTrim.cpp
  platform/UserDefaults.cpp
  platform/Utf8.cpp
  platform/Uuid.cpp
  platform/XdgPaths.cpp
)
