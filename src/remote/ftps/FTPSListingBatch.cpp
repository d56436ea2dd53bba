#include "remote/ftps/FTPSListingBatch.h"

#include "config/FPLog.h"
#include "platform/Error.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace tarnwick::ftps {
namespace {

// Marks curl's status lines in its output, apart from anything else it might print.
constexpr std::string_view kStatusTag = "trwk-exit ";

// A folder only this user can read, removed with everything in it when the batch ends.
class PrivateFolder {
public:
    PrivateFolder()
        : path_(std::filesystem::temp_directory_path() / ("trwk_list_" + Uuid::generate().text())) {
        if (::mkdir(path_.c_str(), 0700) != 0)
            throw posixError(errno, "create " + path_.string());
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::filesystem::path file(std::size_t index) const { return path_ / std::to_string(index); }

private:
    std::filesystem::path path_;
};

// The exit statuses curl wrote, in the order of its URLs.
std::vector<int> statusLines(const std::string& output) {
    std::vector<int> statuses;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = std::min(output.find('\n', start), output.size());
        const std::string_view line(output.data() + start, end - start);
        int status = 0;
        if (line.starts_with(kStatusTag)) {
            const auto digits = line.substr(kStatusTag.size());
            const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
            if (error == std::errc() && last == digits.data() + digits.size())
                statuses.push_back(status);
        }
        start = end + 1;
    }
    return statuses;
}

// curl creates no file for a transfer that sent nothing.
std::string contentOrEmpty(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return {};
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::vector<FolderAnswer> runOneBatch(const CurlRunner& runner, CurlRun run,
                                      const std::vector<std::string>& urls) {
    const PrivateFolder folder;
    run.arguments.insert(run.arguments.end(), {"-w", std::string(kStatusTag) + "%{exitcode}\\n"});
    for (std::size_t index = 0; index < urls.size(); ++index)
        run.arguments.insert(run.arguments.end(), {"-o", folder.file(index).string(), urls[index]});
    const auto result = runner.runText(run);
    const auto statuses = statusLines(result.output);
    std::vector<FolderAnswer> answers(urls.size());
    for (std::size_t index = 0; index < urls.size(); ++index) {
        // A run that ended before reaching a URL failed it with the run's status.
        if (index >= statuses.size()) {
            answers[index].exitStatus = result.exitStatus != 0 ? result.exitStatus : 1;
            answers[index].output = result.output;
            continue;
        }
        answers[index].exitStatus = statuses[index];
        if (statuses[index] == 0)
            answers[index].output = contentOrEmpty(folder.file(index));
    }
    return answers;
}

std::vector<FolderAnswer> runInSequence(const CurlRunner& runner, const CurlRun& run,
                                        const std::vector<std::string>& urls) {
    std::vector<FolderAnswer> answers;
    for (std::size_t first = 0; first < urls.size(); first += kURLsPerCurlRun) {
        const auto last = std::min(urls.size(), first + kURLsPerCurlRun);
        auto batch = runOneBatch(runner, run,
                                 {urls.begin() + static_cast<std::ptrdiff_t>(first),
                                  urls.begin() + static_cast<std::ptrdiff_t>(last)});
        answers.insert(answers.end(), std::make_move_iterator(batch.begin()),
                       std::make_move_iterator(batch.end()));
    }
    return answers;
}

// Every folder costs the round trips of its own data connection, so a long level is shared among
// runs side by side; the shares keep the order of `urls`.
std::vector<FolderAnswer> runSharesSideBySide(const CurlRunner& runner, const CurlRun& run,
                                              const std::vector<std::string>& urls, std::size_t shares) {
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
                                                         urls.begin() + static_cast<std::ptrdiff_t>(last)});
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
                                            const std::vector<std::string>& urls) {
    const auto shares = std::clamp<std::size_t>(urls.size() / kFoldersPerShare, 1, kListingRunsSideBySide);
    if (shares == 1)
        return runInSequence(runner, run, urls);
    auto answers = runSharesSideBySide(runner, run, urls, shares);
    // A server that takes fewer logins at once refuses a share's run; whatever failed is asked again
    // one run at a time, and that answer stands.
    std::vector<std::size_t> failed;
    std::vector<std::string> failedURLs;
    for (std::size_t index = 0; index < answers.size(); ++index)
        if (answers[index].exitStatus != 0) {
            failed.push_back(index);
            failedURLs.push_back(urls[index]);
        }
    if (failed.empty())
        return answers;
    FPLog::write("FTPS listing: " + std::to_string(failed.size()) + " of " + std::to_string(urls.size()) +
                 " folders failed in runs side by side (curl exit " +
                 std::to_string(answers[failed.front()].exitStatus) + "); asked again one run at a time");
    auto retried = runInSequence(runner, run, failedURLs);
    for (std::size_t index = 0; index < failed.size(); ++index)
        answers[failed[index]] = std::move(retried[index]);
    return answers;
}

} // namespace tarnwick::ftps
