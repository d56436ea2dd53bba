#include "remote/ftps/FTPSListingBatch.h"

#include "platform/Error.h"
#include "platform/Uuid.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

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

} // namespace

std::vector<FolderAnswer> runListingBatches(const CurlRunner& runner, const CurlRun& run,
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

} // namespace tarnwick::ftps
