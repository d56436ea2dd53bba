# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  remote/ConnectionTesterInput.cpp
  remote/ConnectionTesterWebDAV.cpp
  remote/RemotePaths.cpp
)
