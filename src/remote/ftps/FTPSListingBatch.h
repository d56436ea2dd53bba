#pragma once

#include "remote/ftps/CurlRunner.h"

#include <string>
#include <vector>

namespace tarnwick::ftps {

// What the server answered for one URL of a batch.
struct FolderAnswer {
    // curl's exit status for this URL alone.
    int exitStatus = 0;
    // The listing text; empty when the transfer failed or sent nothing.
    std::string output;
};

// At most this many URLs share one curl run (one login), which keeps the command line short.
inline constexpr std::size_t kURLsPerCurlRun = 100;

// A level of at least twice this many folders is shared among up to `kListingRunsSideBySide` curl
// runs at once (each its own login, as many connections as transfers use); fewer stay in one run.
inline constexpr std::size_t kFoldersPerShare = 10;
inline constexpr std::size_t kListingRunsSideBySide = 3;

// Lists every URL with the settings of `run` (which holds the command and "-K -" but no URL), as few
// curl runs as `kURLsPerCurlRun` allows: curl keeps one control connection for all URLs of a run.
// Long lists are shared among runs side by side (see `kFoldersPerShare`); the URLs that fail there are
// asked again afterwards, one run at a time, so a server limiting logins per address still answers.
// Each answer lands in its own file of a private temporary folder and curl writes each URL's exit
// status after it, so one failing URL is told apart from the others. Answers are in the order of
// `urls`.
std::vector<FolderAnswer> runListingBatches(const CurlRunner& runner, const CurlRun& run,
                                            const std::vector<std::string>& urls);

} // namespace tarnwick::ftps
