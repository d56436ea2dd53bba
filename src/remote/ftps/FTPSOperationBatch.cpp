#include "remote/ftps/FTPSOperationBatch.h"

#include "remote/ftps/CurlText.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>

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

// Runs the operations until the first that fails, which ends the run: a failure can leave the
// connection in a state that fails the next transfers too (ProFTPD then refuses their data
// connections). Returns the answers of the operations the run reached, the failed one last; when it
// reached none, one answer with the run's status and output.
std::vector<OperationAnswer> runUntilAFailure(const CurlRunner& runner, CurlRun run,
                                              std::span<const std::string> operations) {
    run.operations.clear();
    for (const auto& operation : operations)
        run.operations.push_back(
            configLine("--write-out", "%{stderr}\n" + std::string(kEndTag) + "%{exitcode}\n") + operation);
    const auto result = runner.runText(run);
    std::vector<OperationAnswer> answers;
    const std::string_view output = result.output;
    std::size_t segmentStart = 0;
    for (std::size_t lineStart = 0; lineStart < output.size() && answers.size() < operations.size();) {
        const auto end = std::min(output.find('\n', lineStart), output.size());
        if (const auto status = endStatus(output.substr(lineStart, end - lineStart))) {
            answers.push_back({*status, std::string(output.substr(segmentStart, lineStart - segmentStart))});
            segmentStart = end + 1;
        }
        lineStart = end + 1;
    }
    if (answers.empty())
        answers.push_back({result.exitStatus != 0 ? result.exitStatus : 1, result.output});
    return answers;
}

} // namespace

std::string configLine(std::string_view option, std::string_view value) {
    return std::string(option) + " " + curlConfigQuoted(value) + "\n";
}

std::vector<OperationAnswer> runOperationBatches(const CurlRunner& runner, const CurlRun& run,
                                                 const std::vector<std::string>& operations) {
    std::vector<OperationAnswer> answers;
    // After a failure, the operations the run did not reach go in a new run with a fresh login.
    while (answers.size() < operations.size()) {
        const std::span<const std::string> rest(
            operations.data() + answers.size(),
            std::min(operations.size() - answers.size(), kOperationsPerCurlRun));
        auto reached = runUntilAFailure(runner, run, rest);
        answers.insert(answers.end(), std::make_move_iterator(reached.begin()),
                       std::make_move_iterator(reached.end()));
    }
    return answers;
}

} // namespace tarnwick::ftps
