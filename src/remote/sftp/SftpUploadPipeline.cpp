#include "remote/sftp/SftpUploadPipeline.h"

#include "remote/sftp/SftpPackets.h"
#include "remote/sftp/SftpRequestRound.h"

#include <utility>

namespace tarnwick::sftp {
namespace {

using namespace sftp_packets;

// Bytes per write request: well inside what every server takes in one message.
constexpr std::size_t kWriteChunk = 32 * 1024;

enum class Purpose { open, write, permissions, close, rename, look };

struct FileState {
    std::string handle;
    bool opened = false;
    bool failed = false;
};

class Batch {
public:
    Batch(SftpRawChannel& channel, std::span<const PipelinedUpload> uploads)
        : round_(channel), uploads_(uploads), files_(uploads.size()) {
        batch_.results.resize(uploads.size());
    }

    PipelinedBatch run() && {
        try {
            openAll();
            writeAll();
            closeAll();
            placeAll();
        } catch (const Error& error) {
            batch_.channelFailure = error;
        }
        return std::move(batch_);
    }

private:
    void openAll() {
        for (std::size_t index = 0; index < uploads_.size(); ++index) {
            std::string body;
            appendString(body, uploads_[index].temporaryPath);
            appendNumber(body, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC);
            appendPermissions(body, static_cast<unsigned long>(uploads_[index].temporaryMode));
            ask(kOpen, body, index, Purpose::open);
        }
        awaitAnswers();
    }

    void writeAll() {
        for (std::size_t index = 0; index < uploads_.size(); ++index) {
            if (!files_[index].opened)
                continue;
            const std::string_view contents = uploads_[index].contents;
            for (std::size_t offset = 0; offset < contents.size(); offset += kWriteChunk) {
                std::string body;
                appendString(body, files_[index].handle);
                appendNumber64(body, offset);
                appendString(body, contents.substr(offset, kWriteChunk));
                ask(kWrite, body, index, Purpose::write);
            }
            std::string body;
            appendString(body, uploads_[index].temporaryPath);
            appendPermissions(body, uploads_[index].permissions);
            ask(kSetstat, body, index, Purpose::permissions);
        }
        awaitAnswers();
    }

    // Every opened handle is closed, those whose bytes failed too.
    void closeAll() {
        for (std::size_t index = 0; index < uploads_.size(); ++index) {
            if (!files_[index].opened)
                continue;
            std::string body;
            appendString(body, files_[index].handle);
            ask(kClose, body, index, Purpose::close);
        }
        awaitAnswers();
    }

    void placeAll() {
        for (std::size_t index = 0; index < uploads_.size(); ++index) {
            if (!files_[index].opened || files_[index].failed)
                continue;
            std::string rename;
            appendString(rename, uploads_[index].temporaryPath);
            appendString(rename, uploads_[index].targetPath);
            ask(kRename, rename, index, Purpose::rename);
            std::string look;
            appendString(look, uploads_[index].targetPath);
            ask(kLstat, look, index, Purpose::look);
        }
        awaitAnswers();
        // A look the server answered before its rename saw no file of ours: none is kept.
        for (auto& result : batch_.results)
            if (!result.placed)
                result.attributes.reset();
    }

    void ask(std::uint8_t type, std::string_view body, std::size_t index, Purpose purpose) {
        round_.ask(type, body, {index, purpose});
    }

    void awaitAnswers() {
        round_.awaitAll(
            [this](const std::pair<std::size_t, Purpose>& tag, const SftpRawChannel::Answer& answer) {
                take(tag.first, tag.second, answer);
            });
    }

    void take(std::size_t index, Purpose purpose, const SftpRawChannel::Answer& answer) {
        auto& file = files_[index];
        auto& result = batch_.results[index];
        if (purpose == Purpose::open && answer.type == kHandle) {
            file.handle = PacketReader(answer.body).text();
            file.opened = true;
            return;
        }
        if (purpose == Purpose::look && answer.type == kAttrs) {
            result.attributes = PacketReader(answer.body).attributes();
            return;
        }
        if (answer.type != kStatus)
            throw unexpectedAnswer();
        const bool succeeded = !statusFailure(answer.body);
        switch (purpose) {
        case Purpose::open:
        case Purpose::look:
            break; // not opened: nothing to close; no look: the caller asks again
        case Purpose::write:
        case Purpose::close:
            file.failed = file.failed || !succeeded;
            break;
        case Purpose::permissions:
            result.permissionsRefused = !succeeded;
            break;
        case Purpose::rename:
            result.placed = succeeded;
            break;
        }
    }

    SftpRequestRound<std::pair<std::size_t, Purpose>> round_;
    std::span<const PipelinedUpload> uploads_;
    std::vector<FileState> files_;
    PipelinedBatch batch_;
};

} // namespace

PipelinedBatch sendSmallNewFiles(SftpRawChannel& channel, std::span<const PipelinedUpload> uploads) {
    return Batch(channel, uploads).run();
}

std::vector<bool> makeFolders(SftpRawChannel& channel, std::span<const std::string> paths, long mode) {
    SftpRequestRound<std::size_t> round(channel);
    for (std::size_t index = 0; index < paths.size(); ++index) {
        std::string body;
        appendString(body, paths[index]);
        appendPermissions(body, static_cast<unsigned long>(mode));
        round.ask(kMkdir, body, index);
    }
    std::vector<bool> made(paths.size(), false);
    round.awaitAll([&made](std::size_t index, const SftpRawChannel::Answer& answer) {
        if (answer.type != kStatus)
            throw unexpectedAnswer();
        made[index] = !statusFailure(answer.body);
    });
    return made;
}

} // namespace tarnwick::sftp
