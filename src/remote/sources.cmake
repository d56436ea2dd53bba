# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  remote/ConnectionTester.cpp
  remote/ConnectionTesterFTPS.cpp
  remote/ConnectionTesterSFTP.cpp
  remote/ConnectionTesterWebDAV.cpp
  remote/RemoteErrors.cpp
  remote/RemotePaths.cpp
  remote/SentFileState.cpp
  remote/SyncRemoteClient.cpp
  remote/RemoteClientFactory.cpp
  remote/TransferRateGuard.cpp
  remote/UploadTemporaryNames.cpp
)
