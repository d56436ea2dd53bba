/*
 * Carries out single SFTP operations on an SshSession's libssh2 SFTP channel: reading folders,
 * downloading to and uploading from local files, renaming, stat calls and setting permissions. A
 * remote handle lives in a unique_ptr that closes it on early exit, while the success path closes
 * through closeRemote so that an error the server gives on close is thrown. A failing call throws
 * session.lastError(), except that the stat and link checks return nothing unless the session
 * itself has failed. Transfers report their bytes to a TransferRateGuard and give their session up
 * when cancellation cuts them short. Some pairs of calls go out together through
 * SshSession::inOneRoundTrip.
 */
#include "remote/sftp/SftpOperations.h"

#include "platform/Error.h"
#include "remote/RemoteErrors.h"
#include "remote/TransferRateGuard.h"
#include "remote/sftp/SshSession.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <unistd.h>

namespace tarnwick {
namespace {

// Used when a handle leaves scope on an error path; the close result is ignored there.
struct HandleCloser {
    void operator()(LIBSSH2_SFTP_HANDLE* handle) const noexcept { libssh2_sftp_close_handle(handle); }
};
using SftpHandle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, HandleCloser>;

// Owns a POSIX descriptor and closes it on scope exit; -1 means nothing is open.
struct LocalFile {
    int fd = -1;
    ~LocalFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// libssh2 returns a null handle on failure, and the session's last error then says why.
SftpHandle openRemote(SshSession& session, const std::string& path, unsigned long flags, long mode,
                      int type) {
    SftpHandle handle(libssh2_sftp_open_ex(session.sftp(), path.data(), static_cast<unsigned>(path.size()),
                                           flags, mode, type));
    if (!handle)
        throw session.lastError();
    return handle;
}

// Closes the handle and reports the error the server gives on close (a write it could not finish).
void closeRemote(SshSession& session, SftpHandle handle) {
    // The handle is released first, so the unique_ptr's closer does not close it a second time.
    if (libssh2_sftp_close_handle(handle.release()) != 0)
        throw session.lastError();
}

// Asks the server to replace the target atomically, using its native rename.
constexpr long kRenameFlags = LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;

constexpr const char* kUnusableListingDomain = "SFTP listing";

// libssh2 returns 0 both at the end of a directory and for an entry with an empty name; only an entry
// overwrites the attribute record, so a record still carrying this mark means the end.
constexpr unsigned long kUntouchedAttributes = ~0UL;

// write may accept fewer bytes than asked, so the loop advances past what was written until
// nothing is left. A call interrupted by a signal is retried.
void writeAll(int fd, const char* data, std::size_t size, const std::filesystem::path& file) {
    while (size > 0) {
        const auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw posixError(errno, "Could not write " + file.string());
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The attributes, or none when the server refuses; a connection that broke still throws.
std::optional<LIBSSH2_SFTP_ATTRIBUTES> statOrNone(SshSession& session, const std::string& path, int type) {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    if (libssh2_sftp_stat_ex(session.sftp(), path.data(), static_cast<unsigned>(path.size()), type,
                             &attributes) == 0)
        return attributes;
    // The error is taken before checking whether the session itself failed. If it did, the error
    // is thrown; if it did not, the refusal becomes "no attributes".
    const Error error = session.lastError();
    if (session.failure())
        throw error;
    return std::nullopt;
}

} // namespace

SftpFileType fileType(const LIBSSH2_SFTP_ATTRIBUTES& attributes) noexcept {
    // Without the permissions flag the type bits are not there to read, so the entry counts as
    // other.
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) == 0)
        return SftpFileType::other;
    switch (attributes.permissions & LIBSSH2_SFTP_S_IFMT) {
    case LIBSSH2_SFTP_S_IFREG:
        return SftpFileType::regular;
    case LIBSSH2_SFTP_S_IFDIR:
        return SftpFileType::directory;
    case LIBSSH2_SFTP_S_IFLNK:
        return SftpFileType::symbolicLink;
    default:
        return SftpFileType::other;
    }
}

std::optional<std::int64_t> mtimeFromFileAttributes(const LIBSSH2_SFTP_ATTRIBUTES& attributes) noexcept {
    // A time of 0 is treated the same as a missing one.
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) == 0 || attributes.mtime == 0)
        return std::nullopt;
    return static_cast<std::int64_t>(attributes.mtime);
}

namespace sftp {

std::vector<SftpDirectoryEntry> readDirectory(SshSession& session, const std::string& path,
                                              const RemoteLimits& limits) {
    auto handle = openRemote(session, path, 0, 0, LIBSSH2_SFTP_OPENDIR);
    std::vector<SftpDirectoryEntry> entries;
    std::int64_t nameBytes = 0;
    // A single 32 KiB buffer is reused for every entry's name.
    std::string name(32 * 1024, '\0');
    for (;;) {
        SftpDirectoryEntry entry;
        // This mark lets the check below tell the end of the folder apart from an entry with an
        // empty name.
        entry.attributes.flags = kUntouchedAttributes;
        const int length =
            libssh2_sftp_readdir_ex(handle.get(), name.data(), name.size(), nullptr, 0, &entry.attributes);
        if (length < 0)
            throw session.lastError();
        if (length == 0 && entry.attributes.flags == kUntouchedAttributes)
            break;
        // libssh2 filled the attributes but gave no name, which the caller cannot turn into a
        // path.
        if (length == 0)
            throw Error(kUnusableListingDomain, 1, "The server listed an entry without a name in " + path);
        nameBytes += length;
        // The count is checked before the push, so a folder may hold exactly maxEntriesPerFolder
        // entries. With a limit of 2, the third entry throws.
        if (static_cast<std::int64_t>(entries.size()) >= limits.maxEntriesPerFolder)
            throw Error(kUnusableListingDomain, 2,
                        "Folder listing too large (more than " + std::to_string(limits.maxEntriesPerFolder) +
                            " entries)");
        // The name bytes are added up over the whole folder; both limits throw code 2 in the
        // listing domain.
        if (nameBytes > limits.maxNameBytesPerFolder)
            throw Error(kUnusableListingDomain, 2,
                        "Folder listing too large (more than " +
                            std::to_string(limits.maxNameBytesPerFolder) + " bytes)");
        entry.name.assign(name.data(), static_cast<std::size_t>(length));
        entries.push_back(std::move(entry));
    }
    // Reached only after a full listing; on any throw above, the handle is closed by HandleCloser.
    closeRemote(session, std::move(handle));
    return entries;
}

// Matches both listing codes: 1 for an entry without a name and 2 for a listing that is too large.
bool isUnusableListing(const Error& error) noexcept {
    return error.domain() == kUnusableListingDomain;
}

namespace {

// libssh2 asks for four times a call's size ahead of it, in requests of up to 30,000 bytes. A call asks
// for no more than the listed size allows (and one byte past it, which tells a file that grew), so a
// small file costs a request or two instead of dozens answered with the end of the file.
std::size_t askFor(std::size_t room, std::int64_t received,
                   std::optional<std::int64_t> expectedSize) noexcept {
    if (!expectedSize)
        return room;
    // For example, with a listed size of 100 and nothing received yet, a 64 KiB room gives
    // min(65536, 101) = 101. After all 100 bytes arrive it asks for 1: an answer of 0 bytes is the
    // end of the file, and 1 byte means the file grew.
    return static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(room), *expectedSize - received + 1));
}

// A transfer the run's cancellation cut short gives its session up (SshSession::abandon).
template <typename Transfer> void abandonedWhenCancelled(SshSession& session, Transfer transfer) {
    // Other errors pass through unchanged. A cancellation also marks the session as abandoned
    // before it is thrown again.
    try {
        transfer();
    } catch (const Error& error) {
        if (CancellationToken::isCancellation(error))
            session.abandon(error);
        throw;
    }
}

} // namespace

void writeLocalFile(const std::filesystem::path& localFile, std::string_view bytes) {
    // The file is created or truncated with mode 0666, which the process umask narrows.
    LocalFile local{::open(localFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (local.fd < 0)
        throw posixError(errno, "Could not create " + localFile.string());
    writeAll(local.fd, bytes.data(), bytes.size(), localFile);
}

// Receiving and decrypting keep one core busy, so the local writes run on another thread (one buffer
// filling while the other is written), as OpenSSH's client splits the work between two processes. A
// file that fits in one buffer is written right away.
void downloadFile(SshSession& session, const std::string& remotePath, const std::filesystem::path& localFile,
                  const RemoteLimits& limits, std::optional<std::int64_t> expectedSize,
                  const CancellationToken* cancellation) {
    if (cancellation)
        cancellation->throwIfCancelled();
    // The remote file is opened before the local one is created, so a remote open that fails
    // leaves no empty local file behind.
    auto handle = openRemote(session, remotePath, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    LocalFile local{::open(localFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (local.fd < 0)
        throw posixError(errno, "Could not create " + localFile.string());
    TransferRateGuard pace(limits.minimumRate, limits.lowRateWindow, cancellation);
    std::int64_t received = 0;
    // Not cleared first: a small file touches only the pages it fills.
    const std::array buffers{std::make_unique_for_overwrite<char[]>(kTransferBufferSize),
                             std::make_unique_for_overwrite<char[]>(kTransferBufferSize)};
    // Declared after what it uses: leaving early waits for the write in progress.
    std::future<void> writing;
    abandonedWhenCancelled(session, [&] {
        // `current` alternates between 0 and 1, so each pass fills the buffer the previous pass
        // did not hand to the writer thread.
        for (std::size_t current = 0;; current ^= 1) {
            char* buffer = buffers[current].get();
            std::size_t filled = 0;
            bool endOfFile = false;
            // A buffer is filled until it is full or the server reports the end of the file.
            while (filled < kTransferBufferSize) {
                const auto count =
                    libssh2_sftp_read(handle.get(), buffer + filled,
                                      askFor(kTransferBufferSize - filled, received, expectedSize));
                if (count < 0)
                    throw session.lastError();
                // A read of 0 bytes is the end of the file; with a listed size, askFor has just
                // asked for the byte past it.
                if (count == 0) {
                    endOfFile = true;
                    break;
                }
                received += count;
                // Anything past the listed size stops the download, so a file that grew is never
                // written short of its real size.
                if (expectedSize && received > *expectedSize)
                    throw remote_errors::downloadLargerThanListed(*expectedSize);
                filled += static_cast<std::size_t>(count);
                pace.add(count);
            }
            // The previous buffer's write has to finish before that buffer is filled again, and
            // get() throws any error that write met.
            if (writing.valid())
                writing.get();
            // The last, partly filled buffer is written on this thread; a file smaller than one
            // buffer never starts the writer thread.
            if (endOfFile) {
                writeAll(local.fd, buffer, filled, localFile);
                break;
            }
            // Only the buffer's pointer and length are captured. The buffer stays untouched until
            // the next pass's get() returns.
            writing = std::async(std::launch::async, [&local, &localFile, buffer, filled] {
                writeAll(local.fd, buffer, filled, localFile);
            });
        }
    });
    // Closed only after every local write has finished and the end of the file has been seen.
    closeRemote(session, std::move(handle));
}

namespace {

// libssh2 returns as soon as the first of the packets it sent is acknowledged and expects the
// unacknowledged bytes again at the start of the next call. Topping the window up with the file's next
// bytes before every call keeps the connection full, where whole buffers would drain it at each end.
void sendContents(SshSession& session, LIBSSH2_SFTP_HANDLE* handle, int fd,
                  const std::filesystem::path& localFile, TransferRateGuard& pace) {
    // Twice the window, so there is always room for a full window past bytes that are still
    // unacknowledged.
    constexpr std::size_t capacity = 2 * kUploadWindowSize;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool endOfFile = false;
    for (;;) {
        // Fills the buffer until at least a window's worth is waiting, or the local file ends.
        while (!endOfFile && end - begin < kUploadWindowSize) {
            // The pending bytes are moved to the front only when the buffer's end is reached. For
            // example, with begin = W + 10 and end = 2W, W - 10 bytes move down, and up to W + 10
            // can be read after them.
            if (end == capacity) {
                std::memmove(buffer.get(), buffer.get() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            const auto count = ::read(fd, buffer.get() + end, capacity - end);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throw posixError(errno, "Could not read " + localFile.string());
            endOfFile = count == 0;
            end += static_cast<std::size_t>(count);
        }
        // Returns once the file has ended and the server has accepted every byte.
        if (begin == end)
            return;
        // Each call starts at the first unacknowledged byte, which is what libssh2 expects again
        // after a partial acknowledgement.
        const auto sent = libssh2_sftp_write(handle, buffer.get() + begin, end - begin);
        if (sent < 0)
            throw session.lastError();
        begin += static_cast<std::size_t>(sent);
        pace.add(sent);
    }
}

// Opens the remote file and sends the local file's bytes into it; the handle stays open.
SftpHandle sendLocalFile(SshSession& session, const std::filesystem::path& localFile,
                         const std::string& remotePath, long mode, const RemoteLimits& limits,
                         const CancellationToken* cancellation) {
    if (cancellation)
        cancellation->throwIfCancelled();
    LocalFile local{::open(localFile.c_str(), O_RDONLY | O_CLOEXEC)};
    if (local.fd < 0)
        throw posixError(errno, "Could not open " + localFile.string());
    auto handle = openRemote(session, remotePath, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                             mode, LIBSSH2_SFTP_OPENFILE);
    TransferRateGuard pace(limits.minimumRate, limits.lowRateWindow, cancellation);
    abandonedWhenCancelled(session, [&] { sendContents(session, handle.get(), local.fd, localFile, pace); });
    return handle;
}

LIBSSH2_SFTP_ATTRIBUTES permissionsOnly(unsigned long permissions) noexcept {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    attributes.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    // Only the permission bits are kept. For example, 0100644 becomes 0644, so no file-type bits
    // are sent to the server.
    attributes.permissions = permissions & 07777;
    return attributes;
}

} // namespace

void uploadFile(SshSession& session, const std::filesystem::path& localFile, const std::string& remotePath,
                long mode, const RemoteLimits& limits, const CancellationToken* cancellation) {
    // The upload counts as done only when the close succeeds, since the server may report an
    // unfinished write on close.
    closeRemote(session, sendLocalFile(session, localFile, remotePath, mode, limits, cancellation));
}

std::optional<Error> uploadFileGivingPermissions(SshSession& session, const std::filesystem::path& localFile,
                                                 const std::string& remotePath, long mode,
                                                 unsigned long permissions, const RemoteLimits& limits,
                                                 const CancellationToken* cancellation) {
    // The handle is released so the close can go in the same round trip as the permission change;
    // from here on only that close frees it.
    auto* handle = sendLocalFile(session, localFile, remotePath, mode, limits, cancellation).release();
    auto attributes = permissionsOnly(permissions);
    auto failures = session.inOneRoundTrip({
        [handle] { return libssh2_sftp_close_handle(handle); },
        [&] {
            return libssh2_sftp_stat_ex(session.sftp(), remotePath.data(),
                                        static_cast<unsigned>(remotePath.size()), LIBSSH2_SFTP_SETSTAT,
                                        &attributes);
        },
    });
    // A failed close throws, because the upload itself failed.
    if (failures[0])
        throw *failures[0];
    // A failed permission change does not undo the upload; its error is handed back for the caller
    // to report.
    return std::move(failures[1]);
}

std::optional<LIBSSH2_SFTP_ATTRIBUTES> renameThenStat(SshSession& session, const std::string& from,
                                                      const std::string& to) {
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    auto failures = session.inOneRoundTrip({
        [&] {
            return libssh2_sftp_rename_ex(session.sftp(), from.data(), static_cast<unsigned>(from.size()),
                                          to.data(), static_cast<unsigned>(to.size()), kRenameFlags);
        },
        [&] {
            return libssh2_sftp_stat_ex(session.sftp(), to.data(), static_cast<unsigned>(to.size()),
                                        LIBSSH2_SFTP_STAT, &attributes);
        },
    });
    // The rename's failure throws; a stat failure afterwards only means the target's attributes
    // are unknown.
    if (failures[0])
        throw *failures[0];
    if (failures[1])
        return std::nullopt;
    return attributes;
}

void rename(SshSession& session, const std::string& from, const std::string& to) {
    if (libssh2_sftp_rename_ex(session.sftp(), from.data(), static_cast<unsigned>(from.size()), to.data(),
                               static_cast<unsigned>(to.size()), kRenameFlags) != 0)
        throw session.lastError();
}

void setPermissions(SshSession& session, const std::string& path, unsigned long permissions) {
    auto attributes = permissionsOnly(permissions);
    if (libssh2_sftp_stat_ex(session.sftp(), path.data(), static_cast<unsigned>(path.size()),
                             LIBSSH2_SFTP_SETSTAT, &attributes) != 0)
        throw session.lastError();
}

bool isSymbolicLink(SshSession& session, const std::string& path) {
    std::string target(4096, '\0');
    if (libssh2_sftp_symlink_ex(session.sftp(), path.data(), static_cast<unsigned>(path.size()),
                                target.data(), static_cast<unsigned>(target.size()),
                                LIBSSH2_SFTP_READLINK) >= 0)
        return true;
    // A failed readlink that leaves the session healthy means the path is not a link (or not
    // there), so the result is false.
    const Error error = session.lastError();
    if (session.failure())
        throw error;
    return false;
}

std::optional<LIBSSH2_SFTP_ATTRIBUTES> lstat(SshSession& session, const std::string& path) {
    return statOrNone(session, path, LIBSSH2_SFTP_LSTAT);
}

void makeDirectory(SshSession& session, const std::string& path, long mode) {
    if (libssh2_sftp_mkdir_ex(session.sftp(), path.data(), static_cast<unsigned>(path.size()), mode) != 0)
        throw session.lastError();
}

void removeFile(SshSession& session, const std::string& path) {
    if (libssh2_sftp_unlink_ex(session.sftp(), path.data(), static_cast<unsigned>(path.size())) != 0)
        throw session.lastError();
}

std::optional<LIBSSH2_SFTP_ATTRIBUTES> stat(SshSession& session, const std::string& path) {
    return statOrNone(session, path, LIBSSH2_SFTP_STAT);
}

} // namespace sftp
} // namespace tarnwick
