#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace tarnwick {

// A file being written under a hidden temporary name beside its target. commit() flushes it to disk
// and renames it over the target; dropping it uncommitted removes it, so a failed or abandoned write
// leaves the old target (or no file) behind and never a partial one. Errors throw Error ("POSIX").
class PendingFile {
public:
    PendingFile(const std::filesystem::path& target, unsigned mode);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(std::span<const std::uint8_t> bytes);
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int descriptor_ = -1;
};

} // namespace tarnwick
