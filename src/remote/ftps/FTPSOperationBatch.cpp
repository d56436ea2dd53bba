#include "remote/ftps/FTPSOperationBatch.h"

#include "remote/ftps/CurlText.h"

#include <algorithm>
#include <charconv>

namespace tarnwick::ftps {
namespace {

// Written by curl on standard error after each operation, so it falls in line with the verbose output.
constexpr std::string_view kEndTag = "trwk-done ";

// The exit status of a line "trwk-done <status>", or none for any other line.
std::optional<int> endStatus(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (!line.starts_with(kEndTag))
        return std::nullopt;
    const auto digits = line.substr(kEndTag.size());
    int status = 0;
    const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (error != std::errc() || last != digits.data() + digits.size())
        return std::nullopt;
    return status;
}

std::vector<OperationAnswer> runOneBatch(const CurlRunner& runner, CurlRun run,
                                         const std::vector<std::string>& operations) {
    run.operations.clear();
    for (const auto& operation : operations)
        run.operations.push_back(
            configLine("--write-out", "%{stderr}\n" + std::string(kEndTag) + "%{exitcode}\n") + operation);
    const auto result = runner.runText(run);
    std::vector<OperationAnswer> answers;
    std::string_view output = result.output;
    std::size_t segmentStart = 0;
    for (std::size_t lineStart = 0; lineStart < output.size() && answers.size() < operations.size();) {
        const auto end = std::min(output.find('\n', lineStart), output.size());
        if (const auto status = endStatus(output.substr(lineStart, end - lineStart))) {
            answers.push_back({*status, std::string(output.substr(segmentStart, lineStart - segmentStart))});
            segmentStart = end + 1;
        }
        lineStart = end + 1;
    }
    const std::string rest(output.substr(std::min(segmentStart, output.size())));
    while (answers.size() < operations.size())
        answers.push_back({result.exitStatus != 0 ? result.exitStatus : 1, rest});
    return answers;
}

} // namespace

std::string configLine(std::string_view option, std::string_view value) {
    return std::string(option) + " " + curlConfigQuoted(value) + "\n";
}

std::vector<OperationAnswer> runOperationBatches(const CurlRunner& runner, const CurlRun& run,
                                                 const std::vector<std::string>& operations) {
    std::vector<OperationAnswer> answers;
    for (std::size_t first = 0; first < operations.size(); first += kOperationsPerCurlRun) {
        const auto last = std::min(operations.size(), first + kOperationsPerCurlRun);
        auto batch = runOneBatch(runner, run,
                                 {operations.begin() + static_cast<std::ptrdiff_t>(first),
                                  operations.begin() + static_cast<std::ptrdiff_t>(last)});
        answers.insert(answers.end(), std::make_move_iterator(batch.begin()),
                       std::make_move_iterator(batch.end()));
    }
    return answers;
}

} // namespace tarnwick::ftps
