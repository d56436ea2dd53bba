#pragma once

#include "remote/ftps/CurlRunner.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ftps {

// What curl did for one operation of a batch.
struct OperationAnswer {
    // curl's exit status for this operation alone.
    int exitStatus = 0;
    // curl's verbose output while it served this operation (the login for the first one, or for the
    // one after a dropped connection, included).
    std::string output;
    // How long curl took from the operation's start until its transfer began (curl's time_pretransfer),
    // for an operation that found the connection open; none for the first of a run, whose time holds
    // the login.
    std::optional<double> secondsBeforeTransfer;
};

// At most this many operations share one curl run, which keeps one run's output small.
inline constexpr std::size_t kOperationsPerCurlRun = 100;

// One option line of curl's config language, the value quoted.
std::string configLine(std::string_view option, std::string_view value);

// Runs every operation (config lines ending in its "url") with the arguments of `run` (global ones
// only: "-q", "-v", "--fail-early", "-K -"), in as few curl runs as `kOperationsPerCurlRun` and
// failures allow: curl keeps one control connection for all operations of a run, so a batch pays for
// one login, and a run ends at its first failing operation, the rest going into a new run. curl marks
// the end of each operation in its verbose output with its exit status, so one failing operation is
// told apart from the others. Answers are in the order of `operations`; where a run reached no
// operation, its first takes the run's status.
std::vector<OperationAnswer> runOperationBatches(const CurlRunner& runner, const CurlRun& run,
                                                 const std::vector<std::string>& operations);

} // namespace tarnwick::ftps
