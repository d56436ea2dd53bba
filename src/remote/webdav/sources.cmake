# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  remote/webdav/HTTPDateFormatter.cpp
  remote/webdav/HttpSession.cpp
  remote/webdav/MultistatusReader.cpp
  remote/webdav/SafeXmlDocument.cpp
  remote/webdav/WebDAVClient.cpp
  remote/webdav/WebDAVClientListing.cpp
  remote/webdav/WebDAVClientTransfers.cpp
  remote/webdav/WebDAVErrors.cpp
  remote/webdav/WebDAVMultistatus.cpp
  remote/webdav/WebDAVPaths.cpp
  remote/webdav/WebDAVText.cpp
)
