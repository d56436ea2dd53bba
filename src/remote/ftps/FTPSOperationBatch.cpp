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

struct OperationEnd {
    int status = 0;
    double secondsBeforeTransfer = 0;
};

// What a line "trwk-done <status> <seconds>" says, or none for any other line.
std::optional<OperationEnd> operationEnd(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (!line.starts_with(kEndTag))
        return std::nullopt;
    const auto fields = line.substr(kEndTag.size());
    OperationEnd end;
    const auto [afterStatus, statusError] =
        std::from_chars(fields.data(), fields.data() + fields.size(), end.status);
    if (statusError != std::errc() || afterStatus == fields.data() + fields.size() || *afterStatus != ' ')
        return std::nullopt;
    // curl prints the seconds in the user's locale, which may use a decimal comma.
    std::string seconds(afterStatus + 1, fields.data() + fields.size());
    std::replace(seconds.begin(), seconds.end(), ',', '.');
    const auto [last, secondsError] =
        std::from_chars(seconds.data(), seconds.data() + seconds.size(), end.secondsBeforeTransfer);
    if (secondsError != std::errc() || last != seconds.data() + seconds.size())
        return std::nullopt;
    return end;
}

// Runs the operations until the first that fails, which ends the run: a failure can leave the
// connection in a state that fails the next transfers too (ProFTPD then refuses their data
// connections). Returns the answers of the operations the run reached, the failed one last; when it
// reached none, one answer with the run's status and output.
std::vector<OperationAnswer> runUntilAFailure(const CurlRunner& runner, CurlRun run,
                                              std::span<const std::string> operations) {
    run.operations.clear();
    for (const auto& operation : operations)
        run.operations.push_back(configLine("--write-out", "%{stderr}\n" + std::string(kEndTag) +
                                                               "%{exitcode} %{time_pretransfer}\n") +
                                 operation);
    const auto result = runner.runText(run);
    std::vector<OperationAnswer> answers;
    const std::string_view output = result.output;
    std::size_t segmentStart = 0;
    for (std::size_t lineStart = 0; lineStart < output.size() && answers.size() < operations.size();) {
        const auto end = std::min(output.find('\n', lineStart), output.size());
        if (const auto ended = operationEnd(output.substr(lineStart, end - lineStart))) {
            answers.push_back({ended->status,
                               std::string(output.substr(segmentStart, lineStart - segmentStart)),
                               answers.empty() ? std::nullopt : std::optional(ended->secondsBeforeTransfer)});
            segmentStart = end + 1;
        }
        lineStart = end + 1;
    }
    if (answers.empty())
        answers.push_back({result.exitStatus != 0 ? result.exitStatus : 1, result.output, std::nullopt});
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
