# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  remote/RemotePaths.cpp
  remote/RemoteClientFactory.cpp
)
