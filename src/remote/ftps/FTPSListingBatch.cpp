#include "remote/ftps/FTPSListingBatch.h"

#include "config/FPLog.h"
#include "config/TemporaryPlace.h"
#include "platform/Error.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <fstream>
#include <thread>

namespace tarnwick::ftps {
namespace {

// Marks curl's status lines in its output, apart from anything else it might print.
constexpr std::string_view kStatusTag = "trwk-exit ";
// How much of an answer the log may show.
constexpr std::size_t kHeadBytes = 2000;
// curl's exit status when it could not write what it received (here: the answer reached its bound).
constexpr int kCurlWriteError = 23;
constexpr int kCurlTimedOut = 28;

// The exit status a line "trwk-exit <status>" gives; none for any other line.
std::optional<int> statusOfLine(std::string_view line) {
    if (!line.starts_with(kStatusTag))
        return std::nullopt;
    const auto digits = line.substr(kStatusTag.size());
    int status = 0;
    const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (error != std::errc() || last != digits.data() + digits.size())
        return std::nullopt;
    return status;
}

bool isBlankText(std::string_view text) noexcept {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Reads the answer curl left in `file` (none when it sent nothing) into `answer`, then removes it.
void readAnswerFile(const std::filesystem::path& file, const ListingBounds& bounds, FolderAnswer& answer) {
    ListingAnswerReader reader(bounds.style, bounds.maxLines);
    {
        std::ifstream stream(file, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (stream && !reader.tooManyLines()) {
            stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::string_view piece(buffer.data(), static_cast<std::size_t>(stream.gcount()));
            if (piece.empty())
                break;
            if (answer.head.size() < kHeadBytes)
                answer.head.append(piece.substr(0, kHeadBytes - answer.head.size()));
            answer.bytes += piece.size();
            answer.blank = answer.blank && isBlankText(piece);
            reader.feed(piece);
        }
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    answer.tooLarge = reader.tooManyLines() || answer.bytes >= bounds.maxBytes;
    if (answer.tooLarge) {
        answer.exitStatus = answer.exitStatus == kCurlWriteError ? 0 : answer.exitStatus;
        return;
    }
    if (answer.exitStatus == 0)
        answer.reading = reader.finish();
}

// Follows curl's status lines as they arrive. curl may close an answer's file only after it wrote
// the status, so an answer is read once the next status arrives (curl has moved on) or the run ended.
class AnswerCollector {
public:
    AnswerCollector(const PrivateTemporaryFolder& folder, const ListingBounds& bounds, std::size_t count)
        : folder_(folder), bounds_(bounds), answers_(count) {}

    void take(std::string_view output) {
        tookAny_ = tookAny_ || !output.empty();
        pending_.append(output);
        std::size_t start = 0;
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
            const auto status = statusOfLine(std::string_view(pending_).substr(start, end - start));
            if (status && reached_ < answers_.size()) {
                readPrevious();
                answers_[reached_++].exitStatus = *status;
            }
            start = end + 1;
        }
        pending_.erase(0, start);
    }

    // After the run: the last answer it reached.
    void finish() { readPrevious(); }

    std::filesystem::path file(std::size_t index) const { return folder_.path() / std::to_string(index); }
    std::size_t reached() const noexcept { return reached_; }
    bool tookAny() const noexcept { return tookAny_; }
    std::vector<FolderAnswer>& answers() noexcept { return answers_; }

private:
    void readPrevious() {
        if (reached_ > read_) {
            readAnswerFile(file(read_), bounds_, answers_[read_]);
            ++read_;
        }
    }

    const PrivateTemporaryFolder& folder_;
    const ListingBounds& bounds_;
    std::vector<FolderAnswer> answers_;
    std::string pending_;
    std::size_t reached_ = 0;
    std::size_t read_ = 0;
    bool tookAny_ = false;
};

std::vector<FolderAnswer> runOneBatch(const CurlRunner& runner, CurlRun run,
                                      const std::vector<std::string>& urls, const ListingBounds& bounds) {
    const PrivateTemporaryFolder folder("ftps-list");
    AnswerCollector collector(folder, bounds, urls.size());
    // On standard error, which curl does not buffer: each status arrives the moment it is written.
    run.arguments.insert(run.arguments.end(),
                         {"-w", "%{stderr}" + std::string(kStatusTag) + "%{exitcode}\\n"});
    for (std::size_t index = 0; index < urls.size(); ++index)
        run.arguments.insert(run.arguments.end(), {"-o", collector.file(index).string(), urls[index]});
    run.onOutput = [&collector](std::string_view output) { collector.take(output); };
    run.fileSizeLimit = bounds.maxBytes;
    const auto started = std::chrono::steady_clock::now();
    const auto result = runner.runText(run);
    // A launcher that hands over curl's output only at the end (as a test's may) is read then.
    if (!collector.tookAny())
        collector.take(result.output);
    collector.finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    auto& answers = collector.answers();
    for (std::size_t index = 0; index < urls.size(); ++index) {
        answers[index].seconds = took.count();
        if (index >= collector.reached()) {
            // A run that ended before reaching a URL failed it with the run's status.
            answers[index].exitStatus = result.exitStatus != 0 ? result.exitStatus : 1;
            answers[index].output = result.output;
        } else if (answers[index].exitStatus != 0) {
            answers[index].output = result.output;
        }
    }
    return std::move(answers);
}

std::vector<FolderAnswer> runInSequence(const CurlRunner& runner, const CurlRun& run,
                                        const std::vector<std::string>& urls, const ListingBounds& bounds) {
    std::vector<FolderAnswer> answers;
    for (std::size_t first = 0; first < urls.size(); first += kURLsPerCurlRun) {
        const auto last = std::min(urls.size(), first + kURLsPerCurlRun);
        auto batch = runOneBatch(runner, run,
                                 {urls.begin() + static_cast<std::ptrdiff_t>(first),
                                  urls.begin() + static_cast<std::ptrdiff_t>(last)},
                                 bounds);
        answers.insert(answers.end(), std::make_move_iterator(batch.begin()),
                       std::make_move_iterator(batch.end()));
    }
    return answers;
}

// Every folder costs the round trips of its own data connection, so a long level is shared among
// runs side by side; the shares keep the order of `urls`.
std::vector<FolderAnswer> runSharesSideBySide(const CurlRunner& runner, const CurlRun& run,
                                              const std::vector<std::string>& urls, std::size_t shares,
                                              const ListingBounds& bounds) {
    std::vector<std::vector<FolderAnswer>> shareAnswers(shares);
    std::vector<std::exception_ptr> failures(shares);
    {
        std::vector<std::jthread> threads;
        for (std::size_t share = 0; share < shares; ++share) {
            const auto first = urls.size() * share / shares;
            const auto last = urls.size() * (share + 1) / shares;
            threads.emplace_back([&, share, first, last] {
                try {
                    shareAnswers[share] = runInSequence(runner, run,
                                                        {urls.begin() + static_cast<std::ptrdiff_t>(first),
                                                         urls.begin() + static_cast<std::ptrdiff_t>(last)},
                                                        bounds);
                } catch (...) {
                    failures[share] = std::current_exception();
                }
            });
        }
    }
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    std::vector<FolderAnswer> answers;
    for (auto& share : shareAnswers)
        answers.insert(answers.end(), std::make_move_iterator(share.begin()),
                       std::make_move_iterator(share.end()));
    return answers;
}

} // namespace

std::vector<FolderAnswer> runListingBatches(const CurlRunner& runner, const CurlRun& run,
                                            const std::vector<std::string>& urls,
                                            const ListingBounds& bounds) {
    const auto shares = std::clamp<std::size_t>(urls.size() / kFoldersPerShare, 1, kListingRunsSideBySide);
    if (shares == 1)
        return runInSequence(runner, run, urls, bounds);
    auto answers = runSharesSideBySide(runner, run, urls, shares, bounds);
    // A server that takes fewer logins at once refuses a share's run; whatever failed is asked again
    // one run at a time, and that answer stands. A server that stopped answering is not asked again.
    std::vector<std::size_t> failed;
    std::vector<std::string> failedURLs;
    for (std::size_t index = 0; index < answers.size(); ++index)
        if (answers[index].exitStatus != 0 && answers[index].exitStatus != kCurlTimedOut) {
            failed.push_back(index);
            failedURLs.push_back(urls[index]);
        }
    if (failed.empty())
        return answers;
    FPLog::write("FTPS listing: " + std::to_string(failed.size()) + " of " + std::to_string(urls.size()) +
                 " folders failed in runs side by side (curl exit " +
                 std::to_string(answers[failed.front()].exitStatus) + "); asked again one run at a time");
    auto retried = runInSequence(runner, run, failedURLs, bounds);
    for (std::size_t index = 0; index < failed.size(); ++index)
        answers[failed[index]] = std::move(retried[index]);
    return answers;
}

} // namespace tarnwick::ftps
