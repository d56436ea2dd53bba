# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  remote/ConnectionTesterFTPS.cpp
  remote/RemotePaths.cpp
)
