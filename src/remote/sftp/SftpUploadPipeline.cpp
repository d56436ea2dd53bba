#include "remote/sftp/SftpUploadPipeline.h"

#include "remote/sftp/SshSession.h"

namespace tarnwick::sftp {
namespace {

// Where one channel's file stands. Each stage's requests go out together; the next stage starts when
// all of them are answered.
enum class Stage { open, write, close, place };

struct ChannelWork {
    LIBSSH2_SFTP* sftp = nullptr;
    std::optional<std::size_t> file;
    Stage stage = Stage::open;
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    std::size_t sent = 0;
    bool failed = false;
    // The close stage: the close and the permissions.
    bool closed = false;
    bool permissionsAsked = false;
    bool permitted = false;
    LIBSSH2_SFTP_ATTRIBUTES permissions{};
    // The place stage: the rename and the look at the result.
    bool renamed = false;
    bool looked = false;
    bool renameFailed = false;
    bool lookFailed = false;
    LIBSSH2_SFTP_ATTRIBUTES found{};
};

class Pipeline {
public:
    Pipeline(SshSession& session, std::span<LIBSSH2_SFTP* const> channels,
             std::span<const PipelinedUpload> uploads)
        : session_(session), uploads_(uploads), results_(uploads.size()) {
        for (auto* channel : channels)
            work_.emplace_back().sftp = channel;
    }

    SshSession::Pass pass() {
        bool busy = false;
        bool progressed = false;
        for (auto& work : work_) {
            if (!work.file && next_ < uploads_.size()) {
                auto* channel = work.sftp;
                work = ChannelWork{};
                work.sftp = channel;
                work.file = next_++;
                progressed = true;
            }
            if (!work.file)
                continue;
            busy = true;
            progressed = advance(work) || progressed;
        }
        if (!busy)
            return SshSession::Pass::allDone;
        return progressed ? SshSession::Pass::progressed : SshSession::Pass::mustWait;
    }

    std::vector<PipelinedUploadResult> results() && { return std::move(results_); }

private:
    // True when a call was answered (or failed) rather than asking to be called again.
    bool advance(ChannelWork& work) {
        const auto& upload = uploads_[*work.file];
        switch (work.stage) {
        case Stage::open: {
            work.handle = libssh2_sftp_open_ex(work.sftp, upload.temporaryPath.data(),
                                               static_cast<unsigned>(upload.temporaryPath.size()),
                                               LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                               upload.temporaryMode, LIBSSH2_SFTP_OPENFILE);
            if (work.handle == nullptr) {
                if (libssh2_session_last_errno(session_.session()) == LIBSSH2_ERROR_EAGAIN)
                    return false;
                work.file.reset(); // not opened: nothing to close, nothing placed
                return true;
            }
            work.stage = upload.contents.empty() ? Stage::close : Stage::write;
            return true;
        }
        case Stage::write: {
            const auto sent = libssh2_sftp_write(work.handle, upload.contents.data() + work.sent,
                                                 upload.contents.size() - work.sent);
            if (sent == LIBSSH2_ERROR_EAGAIN || sent == 0)
                return false;
            if (sent < 0)
                work.failed = true;
            else
                work.sent += static_cast<std::size_t>(sent);
            if (work.failed || work.sent == upload.contents.size())
                work.stage = Stage::close;
            return true;
        }
        case Stage::close:
            return closeStage(work, upload);
        case Stage::place:
            return placeStage(work, upload);
        }
        return false;
    }

    // The close and, for a file whose bytes all arrived, its permissions, sent together.
    bool closeStage(ChannelWork& work, const PipelinedUpload& upload) {
        bool answered = false;
        if (!work.closed) {
            const int status = libssh2_sftp_close_handle(work.handle);
            if (status != LIBSSH2_ERROR_EAGAIN) {
                work.closed = true;
                work.handle = nullptr; // freed by libssh2 either way
                work.failed = work.failed || status < 0;
                answered = true;
            }
        }
        if (!work.permitted && (work.permissionsAsked || !work.failed)) {
            work.permissionsAsked = true;
            work.permissions.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
            work.permissions.permissions = upload.permissions & 07777;
            const int status = libssh2_sftp_stat_ex(work.sftp, upload.temporaryPath.data(),
                                                    static_cast<unsigned>(upload.temporaryPath.size()),
                                                    LIBSSH2_SFTP_SETSTAT, &work.permissions);
            if (status != LIBSSH2_ERROR_EAGAIN) {
                work.permitted = true;
                results_[*work.file].permissionsRefused = status < 0;
                answered = true;
            }
        }
        // A request still on its way keeps the channel: its answer belongs to this file.
        if (work.closed && work.failed && (!work.permissionsAsked || work.permitted)) {
            work.file.reset();
            return true;
        }
        if (work.closed && work.permitted)
            work.stage = Stage::place;
        return answered;
    }

    // A plain rename (it refuses to replace anything) and a look at what took the name.
    bool placeStage(ChannelWork& work, const PipelinedUpload& upload) {
        bool answered = false;
        if (!work.renamed) {
            const int status = libssh2_sftp_rename_ex(
                work.sftp, upload.temporaryPath.data(), static_cast<unsigned>(upload.temporaryPath.size()),
                upload.targetPath.data(), static_cast<unsigned>(upload.targetPath.size()), kRenameFlags);
            if (status != LIBSSH2_ERROR_EAGAIN) {
                work.renamed = true;
                work.renameFailed = status < 0;
                answered = true;
            }
        }
        if (!work.looked) {
            const int status = libssh2_sftp_stat_ex(work.sftp, upload.targetPath.data(),
                                                    static_cast<unsigned>(upload.targetPath.size()),
                                                    LIBSSH2_SFTP_STAT, &work.found);
            if (status != LIBSSH2_ERROR_EAGAIN) {
                work.looked = true;
                work.lookFailed = status < 0;
                answered = true;
            }
        }
        if (work.renamed && work.looked) {
            auto& result = results_[*work.file];
            result.placed = !work.renameFailed;
            if (result.placed && !work.lookFailed)
                result.attributes = work.found;
            work.file.reset();
        }
        return answered;
    }

    SshSession& session_;
    std::span<const PipelinedUpload> uploads_;
    std::vector<PipelinedUploadResult> results_;
    std::vector<ChannelWork> work_;
    std::size_t next_ = 0;
};

} // namespace

std::vector<PipelinedUploadResult> sendSmallNewFiles(SshSession& session,
                                                     std::span<LIBSSH2_SFTP* const> channels,
                                                     std::span<const PipelinedUpload> uploads) {
    Pipeline pipeline(session, channels, uploads);
    try {
        session.runNonBlocking([&pipeline] { return pipeline.pass(); });
    } catch (const Error&) {
        // The session broke: what was placed stays placed; the rest is for the caller to try again,
        // which reports the session's failure.
    }
    return std::move(pipeline).results();
}

} // namespace tarnwick::sftp
