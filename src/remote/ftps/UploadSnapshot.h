#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace tarnwick::ftps {

// What curl reads for one upload: exactly the first `size` bytes of a local file, fed through a pipe
// that curl opens by its /proc path, so a file that grows while it is sent never makes the upload
// longer than the size taken when the transfer started (fewer bytes when it shrinks).
class UploadSnapshot {
public:
    // Throws Error when the file cannot be opened or the pipe cannot be made. Many snapshots open at once
    // (a batch) keep the system's default pipe size, so their buffers stay small together.
    enum class Pipe { large, standard };
    UploadSnapshot(const std::filesystem::path& localFile, std::int64_t size, Pipe pipe = Pipe::large);
    // Stops feeding (curl has ended by then) and closes everything.
    ~UploadSnapshot();
    UploadSnapshot(const UploadSnapshot&) = delete;
    UploadSnapshot& operator=(const UploadSnapshot&) = delete;

    // The path for curl's -T.
    const std::string& path() const noexcept { return path_; }

    // The file's size now, the one an upload sends; throws Error when it cannot be read.
    static std::int64_t sizeOf(const std::filesystem::path& localFile);

private:
    void feed() noexcept;

    int file_ = -1;
    int readEnd_ = -1;
    int writeEnd_ = -1;
    std::int64_t size_ = 0;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

} // namespace tarnwick::ftps
