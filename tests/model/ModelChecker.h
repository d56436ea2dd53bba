#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A model checker for the sync engine: seed-driven histories of user edits on the drive and on the
// server, with sync runs in between (some stopped part-way, some with a listing that fails or has an
// unreadable folder), run through the real planner and execution against a folder standing in for
// the server and a real local folder. After every run it checks the invariants below; a failing
// history is shrunk to a short reproduction.
namespace tarnwick::model {

enum class Side { drive, server };

struct Step {
    enum class Kind {
        write,  // a new version of the file (or the other side's content), clearing what is in the way
        remove, // delete whatever is at the path (a file or a whole folder)
        sync,
    };
    Kind kind = Kind::sync;
    Side side = Side::drive;
    int path = 0;             // index into kPaths
    bool sameContent = false; // write: the content the other side has at the path, when it has a file
    // Within the second of the step before, one of them a sync (a write just after a sync, a sync
    // just after a write): the clock does not move, so times alone cannot tell the two apart.
    bool sameSecond = false;
    // sync: another computer writes the file of the run's first upload on the server between the plan
    // and that upload.
    bool serverWriteBeforeUpload = false;
    // sync: stop the run after this many server operations (none: run to the end) ...
    std::optional<int> stopAfter;
    // ... and, when stopped, whether the journal was saved before the process ended.
    bool journalSaved = true;
    enum class Listing { complete, fails, folderUnreadable } listing = Listing::complete;
};

// File paths of the alphabet; "a" against "a/x" and "d" against "d/a" are the file/folder clashes.
extern const std::vector<std::string> kPaths;
// The folder whose listing can come back unreadable.
inline constexpr const char* kUnreadableFolder = "d/";

// Invariants and operations; a run checks a chosen set of them.
enum Check : unsigned {
    noVersionLost = 1,       // each version a user wrote and did not replace survives somewhere
    secondRunIdle = 2,       // after a complete run with no edits, the next run has nothing to do
    converges = 4,           // after a complete run and one more, drive and server hold the same files
    nothingOutside = 8,      // nothing appears beside the drive and the server folder
    unreadableKeepsAll = 16, // a failed or unreadable listing deletes nothing (on either side)
};
enum Operation : unsigned {
    edits = 1,              // writes and deletions on either side
    typeClashes = 2,        // a file where the other side has a folder
    sameContents = 4,       // an edit giving the content the other side already has
    interruptions = 8,      // runs stopped part-way, with or without the journal save
    badListings = 16,       // failed listings and an unreadable folder
    sameSeconds = 32,       // steps within the second of the step before
    concurrentWriters = 64, // a server write between a run's plan and an upload
};
inline constexpr unsigned allChecks =
    noVersionLost | secondRunIdle | converges | nothingOutside | unreadableKeepsAll;
inline constexpr unsigned allOperations =
    edits | typeClashes | sameContents | interruptions | badListings | sameSeconds | concurrentWriters;

struct Options {
    unsigned checks = allChecks;
    unsigned operations = allOperations;
    int minSteps = 4;
    int maxSteps = 16;
};

std::vector<Step> generateHistory(std::uint64_t seed, const Options& options);

struct Failure {
    std::string check;    // name of the invariant
    std::size_t step = 0; // index of the step after which it failed
    std::string detail;
};

// Runs one history in a fresh sandbox below `workFolder`. None when every checked invariant held.
std::optional<Failure> runHistory(const std::vector<Step>& history, const Options& options,
                                  const std::filesystem::path& workFolder);

// A shorter history failing the same invariant (removes and simplifies steps while it still fails).
std::vector<Step> shrinkHistory(std::vector<Step> history, const Failure& failure, const Options& options,
                                const std::filesystem::path& workFolder);

// One line per step, readable as a reproduction.
std::string describeHistory(const std::vector<Step>& history);

// Checks `count` seeds from `firstSeed`; the report of the first failure (seed, invariant, shrunk
// history), or none.
std::optional<std::string> checkSeeds(std::uint64_t firstSeed, std::uint64_t count, const Options& options,
                                      const std::filesystem::path& workFolder);

// Where sandboxes go: $TARNWICK_MODEL_DIR, else a memory-backed folder when there is one (the journal
// save syncs to disk, which would bound the scenarios per second).
std::filesystem::path defaultWorkFolder();

// Points HOME and the XDG folders into the work folder while it lives, so the journal is the model's
// own; the old values come back afterwards.
class ModelHome {
public:
    explicit ModelHome(const std::filesystem::path& workFolder);
    ~ModelHome();
    ModelHome(const ModelHome&) = delete;
    ModelHome& operator=(const ModelHome&) = delete;

private:
    std::filesystem::path home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace tarnwick::model
