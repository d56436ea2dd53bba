#pragma once

#include "config/TemporaryPlace.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwick::ftps {

// Carries the files of one batched download from curl to their local files through named pipes, so
// that each file stops at its listed size plus the one byte that shows the server sends more: curl
// writes each file into its pipe, and the pipe of a file past its bound is closed, which fails that
// file's transfer at once. (curl on its own would take whatever the server sends, and a range would
// cost a login per file.)
class BoundedDownloadPipes {
public:
    struct File {
        std::filesystem::path localFile;
        // The listed size: at most this plus one byte reaches `localFile`; none: no bound.
        std::optional<std::int64_t> listedSize;
    };

    // Makes the pipes in a private temporary folder and starts carrying. Throws Error when it cannot.
    explicit BoundedDownloadPipes(std::vector<File> files);
    // Stops carrying (what curl has written by then is carried first) and removes the pipes.
    ~BoundedDownloadPipes();
    BoundedDownloadPipes(const BoundedDownloadPipes&) = delete;
    BoundedDownloadPipes& operator=(const BoundedDownloadPipes&) = delete;

    // The pipe curl writes file `index` into.
    std::filesystem::path pipe(std::size_t index) const;
    // After `finish`: the server sent more of file `index` than its listed size.
    bool wentPastListedSize(std::size_t index) const noexcept { return files_[index].pastListedSize; }
    // Carries what is left in the pipes and stops; call once curl has ended.
    void finish() noexcept;

private:
    struct Carried {
        File file;
        int pipe = -1;
        int target = -1;
        std::int64_t written = 0;
        bool pastListedSize = false;
    };

    void carry() noexcept;
    // Moves what is in the pipe now; false once the pipe is done with (its writer closed it, or the
    // file went past its bound and the pipe was closed).
    bool carryFrom(Carried& carried) noexcept;
    void close(Carried& carried) noexcept;

    PrivateTemporaryFolder folder_;
    std::vector<Carried> files_;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread carrier_;
};

} // namespace tarnwick::ftps
