#include "remote/sftp/SftpDownloadBatch.h"

#include "remote/sftp/SftpPackets.h"
#include "remote/sftp/SftpRequestRound.h"

namespace tarnwick::sftp {
namespace {

using namespace sftp_packets;

// Bytes per read request: well inside what every server answers in one message.
constexpr std::size_t kReadChunk = 32 * 1024;

struct FileState {
    std::string handle;
    bool opened = false;
    // A read came back short or failed, or the file goes on past its listed size (the look past its
    // end found a byte, or anything but the end).
    bool unusable = false;
    std::string bytes;
};

// What a request of the read step was for: a part of the file, or the look past its end.
struct ReadTag {
    std::size_t index = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool pastTheEnd = false;
};

class Fetch {
public:
    Fetch(SftpRawChannel& channel, std::span<const BatchedDownload> downloads)
        : channel_(channel), downloads_(downloads), files_(downloads.size()) {}

    FetchedBatch run() && {
        FetchedBatch batch;
        batch.contents.resize(downloads_.size());
        try {
            openAll();
            readAll();
            closeAll();
        } catch (const Error& error) {
            batch.channelFailure = error;
            return batch;
        }
        for (std::size_t index = 0; index < files_.size(); ++index)
            if (files_[index].opened && !files_[index].unusable)
                batch.contents[index] = std::move(files_[index].bytes);
        return batch;
    }

private:
    void openAll() {
        SftpRequestRound<std::size_t> round(channel_);
        for (std::size_t index = 0; index < downloads_.size(); ++index) {
            std::string body;
            appendString(body, downloads_[index].remotePath);
            appendNumber(body, LIBSSH2_FXF_READ);
            appendNumber(body, 0); // no attributes
            round.ask(kOpen, body, index);
        }
        round.awaitAll([this](std::size_t index, const SftpRawChannel::Answer& answer) {
            if (answer.type == kHandle) {
                files_[index].handle = PacketReader(answer.body).text();
                files_[index].opened = true;
            } else if (answer.type != kStatus) {
                throw unexpectedAnswer();
            }
        });
    }

    void readAll() {
        SftpRequestRound<ReadTag> round(channel_);
        for (std::size_t index = 0; index < downloads_.size(); ++index) {
            auto& file = files_[index];
            if (!file.opened)
                continue;
            const auto size = static_cast<std::size_t>(downloads_[index].size);
            file.bytes.assign(size, '\0');
            for (std::size_t offset = 0; offset < size; offset += kReadChunk)
                ask(round, {index, offset, std::min(kReadChunk, size - offset), false});
            ask(round, {index, size, 1, true});
        }
        round.awaitAll(
            [this](const ReadTag& tag, const SftpRawChannel::Answer& answer) { take(tag, answer); });
    }

    void ask(SftpRequestRound<ReadTag>& round, const ReadTag& tag) {
        std::string body;
        appendString(body, files_[tag.index].handle);
        appendNumber64(body, tag.offset);
        appendNumber(body, static_cast<std::uint32_t>(tag.length));
        round.ask(kRead, body, tag);
    }

    void take(const ReadTag& tag, const SftpRawChannel::Answer& answer) {
        auto& file = files_[tag.index];
        if (answer.type == kData) {
            const auto data = PacketReader(answer.body).text();
            // Servers may answer a read with fewer bytes than asked for; such a file is read again the
            // careful way rather than asked for the rest here.
            if (tag.pastTheEnd || data.size() != tag.length)
                file.unusable = true;
            else
                file.bytes.replace(tag.offset, data.size(), data);
            return;
        }
        if (answer.type != kStatus)
            throw unexpectedAnswer();
        if (!tag.pastTheEnd || PacketReader(answer.body).number() != LIBSSH2_FX_EOF)
            file.unusable = true;
    }

    void closeAll() {
        SftpRequestRound<std::size_t> round(channel_);
        for (std::size_t index = 0; index < files_.size(); ++index) {
            if (!files_[index].opened)
                continue;
            std::string body;
            appendString(body, files_[index].handle);
            round.ask(kClose, body, index);
        }
        round.awaitAll([](std::size_t, const SftpRawChannel::Answer& answer) {
            if (answer.type != kStatus)
                throw unexpectedAnswer();
        });
    }

    SftpRawChannel& channel_;
    std::span<const BatchedDownload> downloads_;
    std::vector<FileState> files_;
};

} // namespace

FetchedBatch fetchSmallFiles(SftpRawChannel& channel, std::span<const BatchedDownload> downloads) {
    return Fetch(channel, downloads).run();
}

} // namespace tarnwick::sftp
