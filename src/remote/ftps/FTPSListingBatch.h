#pragma once

#include "remote/ftps/CurlRunner.h"
#include "remote/ftps/FTPListParsers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::ftps {

// How one folder's listing answer is read, and how large it may be.
struct ListingBounds {
    ListingAnswerReader::Style style = ListingAnswerReader::Style::list;
    // Bytes of one answer; curl cannot write more of it than this.
    std::uint64_t maxBytes = 256ull * 1024 * 1024;
    // Lines of one answer.
    std::size_t maxLines = 250'000;
};

// What the server answered for one URL of a batch.
struct FolderAnswer {
    // curl's exit status for this URL alone.
    int exitStatus = 0;
    // What the answer says; empty when the transfer failed or the answer was too large.
    ListingReading reading;
    // The answer's size in bytes, and whether it held nothing but white space.
    std::uint64_t bytes = 0;
    bool blank = true;
    // The answer's first bytes, for the log.
    std::string head;
    // The answer went past `ListingBounds`: nothing of it is used.
    bool tooLarge = false;
    // curl's own output when the URL failed.
    std::string output;
    // How long the curl run that served this URL took.
    double seconds = 0;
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
// Each answer lands in its own file of a private folder in the data folder's temporary place, which
// curl cannot write past `bounds.maxBytes`; curl writes each URL's exit status after it, and the
// answer is read (and its file removed) the moment that status arrives, so a run holds at most one
// answer's file and only what the answers say. Answers are in the order of `urls`.
std::vector<FolderAnswer> runListingBatches(const CurlRunner& runner, const CurlRun& run,
                                            const std::vector<std::string>& urls,
                                            const ListingBounds& bounds);

} // namespace tarnwick::ftps
