# The SFTP client on libssh2, relative to src/.
target_sources(tarnwick_core PRIVATE
  remote/sftp/DiskFreeParser.cpp
  remote/sftp/HostKeyTrust.cpp
  remote/sftp/SFTPClient.cpp
  remote/sftp/SftpDownloadBatch.cpp
  remote/sftp/SftpErrors.cpp
  remote/sftp/SftpFolderPrefetch.cpp
  remote/sftp/SftpOperations.cpp
  remote/sftp/SftpPackets.cpp
  remote/sftp/SftpPaths.cpp
  remote/sftp/SftpPosixRename.cpp
  remote/sftp/SftpRawChannel.cpp
  remote/sftp/SftpTreeListing.cpp
  remote/sftp/SftpUploadPipeline.cpp
  remote/sftp/ShellQuoting.cpp
  remote/sftp/SshConfigFile.cpp
  remote/sftp/SshJumpTunnel.cpp
  remote/sftp/SshKeyFile.cpp
  remote/sftp/SshKeyPassphrases.cpp
  remote/sftp/SshLibrary.cpp
  remote/sftp/SshLogin.cpp
  remote/sftp/SshLoginErrors.cpp
  remote/sftp/SshRoute.cpp
  remote/sftp/SshSession.cpp
)
