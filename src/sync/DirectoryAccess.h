#pragma once

#include <dirent.h>
#include <filesystem>
#include <string_view>
#include <utility>

namespace tarnwick {

// An open file descriptor, closed at destruction.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return descriptor_; }
    // Gives up ownership without closing.
    int release() noexcept { return std::exchange(descriptor_, -1); }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

// Opens the drive root folder itself (following a link there, as the volume manager may hand one over).
// Invalid with errno set on failure.
FileDescriptor openDriveRoot(const std::filesystem::path& syncBase) noexcept;

// Opens the directory at a relative path ("a/b", "a/b/" or "" for the root) below an open root without
// following any symbolic link on the way and without leaving the root, so a link swapped in after
// the drive was listed cannot redirect the caller. Invalid with errno set on failure.
FileDescriptor openDirectoryBeneath(int rootDescriptor, std::string_view relativeDirectory) noexcept;

// The same, one component at a time; what openDirectoryBeneath falls back on where the kernel or a
// sandbox refuses openat2.
FileDescriptor openDirectoryBeneathStepwise(int rootDescriptor, std::string_view relativeDirectory) noexcept;

// Reads the entries of an open directory, without "." and "..". Takes the descriptor over.
class DirectoryStream {
public:
    explicit DirectoryStream(FileDescriptor directory) noexcept;
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream();

    bool isOpen() const noexcept { return stream_ != nullptr; }
    // The descriptor for *at() calls on the entries.
    int descriptor() const noexcept;
    // The next entry, or nullptr at the end or on a read error (then `failed()` is true).
    const dirent* next() noexcept;
    bool failed() const noexcept { return failed_; }

private:
    DIR* stream_ = nullptr;
    bool failed_ = false;
};

} // namespace tarnwick
