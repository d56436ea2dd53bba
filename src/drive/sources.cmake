# Sources of this subsystem, relative to src/.
target_sources(tarnwick_core PRIVATE
  drive/DriveChangeWatcher.cpp
  drive/DriveLayout.cpp
  drive/DriveSidebar.cpp
  drive/DriveTools.cpp
  drive/Ext4Superblock.cpp
  drive/FolderDrive.cpp
  drive/Fuse2fsProcesses.cpp
  drive/ImageDrive.cpp
  drive/MountTable.cpp
  drive/SerialWorkQueue.cpp
  drive/SyncVolumeManager.cpp
)
