/*
 * Random histories of file writes, deletes and syncs on a drive folder and a server folder are run
 * through the sync engine in a throwaway sandbox, and invariants are checked after every sync.
 * ModelRemote wraps a folder-backed server client and adds a stop point, listing faults and a
 * write by another computer before the first upload. Sandbox owns both folders, the clock and the
 * set of versions the user discarded; it plans and executes each run and then checks it.
 * generateHistory, runHistory and shrinkHistory are joined by checkSeeds, which reports the first
 * failing seed with a shrunk history. ModelHome points HOME and the XDG folders at a private
 * folder for its lifetime.
 */
#include "model/ModelChecker.h"

#include "sync/FolderRemoteClient.h"

#include "platform/Error.h"
#include "platform/Uuid.h"
#include "remote/RemoteErrors.h"
#include "sync/LocalTree.h"
#include "sync/RacyEntries.h"
#include "sync/SyncExecution.h"
#include "sync/SyncJournal.h"
#include "sync/SyncPlanner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tarnwick::model {

// Step::path indexes this list. "a" clashes with "a/x", and "d" clashes with "d/a" and "d/b", as a
// file in the place of a folder; the first four entries have no clash among them.
const std::vector<std::string> kPaths = {"a", "b", "d/a", "d/b", "a/x", "d"};

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>; // relative path -> content

// A fixed account, so the journal file has the same location in every run; Sandbox deletes that
// file before each history.
const Uuid kAccount = *Uuid::parse("3B0F5A1E-7C2D-4E8A-9B6F-0D1C2E3F4A5B");
constexpr const char* kHost = "model.test";
// Model times are seconds after this base. A step at model time 30 gets the modification time
// kEpoch + 30.
constexpr std::int64_t kEpoch = 1'700'000'000;

// Paths without a file/folder clash between them, for runs without type clashes.
constexpr int kPathsWithoutClash = 4;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Only regular, non-symlink files are recorded, under their '/'-separated relative path, so empty
// folders never show up in comparisons. A directory error ends the walk quietly with what was read
// so far.
Files snapshot(const fs::path& base) {
    Files files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(base, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink())
            files[it->path().lexically_relative(base).generic_string()] = readAll(it->path());
    }
    return files;
}

// A plain prefix test, so "d" also matches "dx" and an empty folder matches every path; the
// listing-fails check relies on the empty case.
bool under(const std::string& path, std::string_view folder) {
    return path.starts_with(folder);
}

// The server: a folder, with the run's stop point and listing faults on top.
class ModelRemote final : public SyncRemoteClient {
public:
    // The raw folder client and root_ name the same directory: root_ is read directly to see what
    // the server holds right now.
    ModelRemote(const fs::path& root, const Step& run,
                std::function<void(const std::string& remotePath)> beforeFirstUpload = {})
        : root_(root), folder_(root), run_(run), beforeFirstUpload_(std::move(beforeFirstUpload)) {}

    void connect(const std::string& host, std::int64_t port, const std::string& user,
                 const std::string& password) override {
        folder_.connect(host, port, user, password);
    }
    // A failing listing throws before anything is read. An unreadable folder keeps its own entry
    // but loses everything below it, and is then named in unreadableDirectories.
    RemoteListing listRecursive(const std::string& root) override {
        if (run_.listing == Step::Listing::fails)
            throw Error("Model", 1, "Listing failed");
        auto listing = folder_.listRecursive(root);
        if (run_.listing == Step::Listing::folderUnreadable) {
            std::erase_if(listing.entries, [](const RemoteListingEntry& entry) {
                return under(entry.path, kUnreadableFolder) && entry.path != kUnreadableFolder;
            });
            listing.unreadableDirectories.push_back(kUnreadableFolder);
        }
        return listing;
    }
    // Only downloads, uploads and deletions count toward the stop point; listing, folder creation
    // and disk space never stop a run.
    void download(const std::string& remotePath, const fs::path& localFile,
                  std::optional<std::int64_t> expectedSize) override {
        operation();
        folder_.download(remotePath, localFile, expectedSize);
    }
    RemoteListingEntry upload(const fs::path& localFile, const std::string& remotePath) override {
        operation();
        return folder_.upload(localFile, remotePath);
    }
    // As SFTP and WebDAV do: another computer's file written since the listing is not replaced.
    RemoteListingEntry uploadIfUnchanged(const fs::path& localFile, const std::string& remotePath,
                                         const UploadTarget& target) override {
        // std::exchange clears the hook, so it fires once per client, just before the first
        // conditional upload's check. A write it makes is therefore seen by the check below.
        if (beforeFirstUpload_)
            std::exchange(beforeFirstUpload_, nullptr)(remotePath);
        // What the server holds now: a file with its size and modification time in whole seconds,
        // a folder with no time, or nothing.
        const auto file = root_ / remotePath;
        std::optional<RemoteListingEntry> found;
        if (fs::is_regular_file(file))
            found = RemoteListingEntry{
                remotePath, static_cast<std::int64_t>(fs::file_size(file)), false,
                std::chrono::duration_cast<std::chrono::seconds>(
                    fs::file_time_type::clock::to_sys(fs::last_write_time(file)).time_since_epoch())
                    .count()};
        else if (fs::exists(file))
            found = RemoteListingEntry{remotePath, 0, true, std::nullopt};
        // A refused upload still counts as an operation, so a stop point can fall on it before the
        // error is thrown.
        if (!target.admits(found)) {
            operation();
            throw remote_errors::changedOnServer();
        }
        // upload() counts the operation itself, so an accepted conditional upload counts exactly
        // once.
        return upload(localFile, remotePath);
    }
    void deleteFile(const std::string& remotePath) override {
        operation();
        folder_.deleteFile(remotePath);
    }
    void createDirectory(const std::string& remotePath) override { folder_.createDirectory(remotePath); }
    std::optional<RemoteDiskSpace> diskSpace(const std::string& root) override {
        return folder_.diskSpace(root);
    }

    bool stopped() const noexcept { return stopped_; }

private:
    // Once the stop point is reached the process is gone: no further operation reaches the server.
    void operation() {
        if (run_.stopAfter && operations_++ >= *run_.stopAfter) {
            stopped_ = true;
            throw Error("Model", 2, "Run stopped");
        }
    }

    fs::path root_;
    test::FolderRemoteClient folder_;
    Step run_;
    std::function<void(const std::string&)> beforeFirstUpload_;
    int operations_ = 0;
    bool stopped_ = false;
};

// One history's world: the drive and server folders under a per-process root, the model clock, and
// every content the user discarded.
class Sandbox {
public:
    // The process id in the name keeps parallel processes apart. Leftovers from a crashed run and
    // the account's journal are wiped so that each history starts empty.
    Sandbox(const fs::path& workFolder, const Options& options)
        : root_(workFolder / ("run-" + std::to_string(::getpid()))), options_(options) {
        fs::remove_all(root_);
        fs::create_directories(drive());
        fs::create_directories(server());
        if (const auto journal = SyncEngine::journalFileURL(kAccount))
            fs::remove(*journal);
        // Deleted drive files go to the home trash; each history starts with an empty one.
        if (const char* data = std::getenv("XDG_DATA_HOME"))
            fs::remove_all(fs::path(data) / "Trash");
    }
    // Errors are ignored, so a failed cleanup never throws from the destructor.
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path drive() const { return root_ / "drive"; }
    fs::path server() const { return root_ / "server"; }
    fs::path base(Side side) const { return side == Side::drive ? drive() : server(); }

    void write(const Step& step, std::int64_t time) {
        write(step.side, kPaths[step.path], step.sameContent, time);
    }

    // Each write gets a new content "vN\n", unique within the sandbox, so versions can be told
    // apart by content alone. With sameContent, the other side's file is copied if it exists, and
    // otherwise a new version is used.
    void write(Side side, const std::string& path, bool sameContent, std::int64_t time) {
        const auto target = base(side) / path;
        std::string content = "v" + std::to_string(++versions_) + "\n";
        if (sameContent) {
            const auto other = base(side == Side::drive ? Side::server : Side::drive) / path;
            if (fs::is_regular_file(other))
                content = readAll(other);
        }
        // A file in the place of a parent folder, or a folder in the place of the file, goes first.
        for (auto parent = fs::path(path).parent_path(); !parent.empty(); parent = parent.parent_path())
            if (fs::is_regular_file(base(side) / parent))
                discard(base(side) / parent);
        // Overwriting a file with equal content discards nothing, because that version must still
        // survive. Only a folder, or a file with different content, counts as thrown away.
        if (fs::is_directory(target) || (fs::is_regular_file(target) && readAll(target) != content))
            discard(target);
        // The modification time is set from the model clock, so steps within the same second share
        // a timestamp.
        fs::create_directories(target.parent_path());
        writeAll(target, content);
        fs::last_write_time(target, fs::file_time_type::clock::from_sys(
                                        std::chrono::sys_seconds{std::chrono::seconds{kEpoch + time}}));
    }

    // Removing a path that does not exist does nothing.
    void remove(const Step& step) { discard(base(step.side) / kPaths[step.path]); }

    // Runs the step's sync at `time` on the model's clock; the first invariant that fails, if any.
    std::optional<std::string> sync(const Step& requested, std::int64_t time) {
        // time_ feeds the concurrent writer's timestamp, the racy-entry recheck and the run's
        // start time.
        time_ = time;
        // A listing can only fail to read a folder that the server has: where "d" is a file, that
        // server's listing is complete.
        Step step = requested;
        if (step.listing == Step::Listing::folderUnreadable && !fs::is_directory(server() / "d"))
            step.listing = Step::Listing::complete;
        // Snapshots on both sides of one run are what noVersionLost and unreadableKeepsAll
        // compare.
        const auto driveBefore = snapshot(drive());
        const auto serverBefore = snapshot(server());
        writtenDuringRun_.clear();
        runOnce(step);
        const auto driveAfter = snapshot(drive());
        const auto serverAfter = snapshot(server());

        // Every content present before the run on either side, and not discarded, must be found on
        // some side afterwards. Versions the other computer wrote during the run are checked the
        // same way, with no before state of their own.
        if (checked(noVersionLost)) {
            if (auto lost = lostVersion(driveBefore, serverBefore, driveAfter, serverAfter))
                return lost;
            if (auto lost = lostVersion({}, writtenDuringRun_, driveAfter, serverAfter))
                return "(written during the run) " + *lost;
        }
        // The sandbox root may hold only the two folders; anything else was left beside the drive
        // by the run.
        if (checked(nothingOutside))
            for (const auto& item : fs::directory_iterator(root_))
                if (item.path() != drive() && item.path() != server())
                    return "nothingOutside: " + item.path().string() + " was written beside the drive";
        // When the listing fails, the folder is "", so every file is covered; when "d" is
        // unreadable, only files under "d" are. A file may go missing only if the user discarded
        // its content. This check also applies to runs that were stopped.
        if (checked(unreadableKeepsAll) && step.listing != Step::Listing::complete) {
            const std::string_view folder = step.listing == Step::Listing::fails ? "" : kUnreadableFolder;
            for (const auto& [files, after, side] : {std::tuple{&driveBefore, &driveAfter, "drive"},
                                                     std::tuple{&serverBefore, &serverAfter, "server"}})
                for (const auto& [path, content] : *files)
                    if (under(path, folder) && !after->contains(path) && !discarded_.contains(content))
                        return std::string("unreadableKeepsAll: ") + side + ":" + path +
                               " was deleted although the listing could not vouch for it";
        }
        // Runs that were stopped, or whose listing was incomplete, get no complete-run checks.
        if (step.stopAfter || step.listing != Step::Listing::complete ||
            !(checked(secondRunIdle) || checked(converges)))
            return std::nullopt;

        // A complete run: the next one must find nothing to do (unless another computer wrote during
        // the run: its file is the next run's work), and after it both sides agree.
        if (checked(secondRunIdle) && !step.serverWriteBeforeUpload) {
            // Plans the next run without executing it. Skipped when another computer wrote during
            // the run, since that file is legitimately pending.
            const auto pending = planNext();
            if (pending.total() != 0) {
                std::ostringstream detail;
                detail << "secondRunIdle: the run after a complete run plans " << pending.downloads.size()
                       << " download(s), " << pending.uploads.size() << " upload(s), "
                       << pending.localDeletions.size() << " local and " << pending.remoteDeletions.size()
                       << " server deletion(s):";
                for (const auto& item : pending.downloads)
                    detail << " download " << item.path;
                for (const auto& item : pending.uploads)
                    detail << " upload " << item.path;
                for (const auto& item : pending.localDeletions)
                    detail << " delete-local " << item.path;
                for (const auto& item : pending.remoteDeletions)
                    detail << " delete-server " << item.path;
                return detail.str();
            }
        }
        // The default Step, the same one every generated history ends with, is used as a plain
        // follow-up run at the same model time.
        Step settle;
        const auto driveSettled = snapshot(drive());
        const auto serverSettled = snapshot(server());
        runOnce(settle);
        if (checked(noVersionLost))
            if (auto lost = lostVersion(driveSettled, serverSettled, snapshot(drive()), snapshot(server())))
                return "(in the run after) " + *lost;
        if (checked(converges)) {
            const auto driveFiles = snapshot(drive());
            const auto serverFiles = snapshot(server());
            // Both sides must hold the same paths with the same contents; folders are not
            // compared.
            if (driveFiles != serverFiles)
                return "converges: after a complete run and one more, drive " + describe(driveFiles) +
                       " but server " + describe(serverFiles);
        }
        return std::nullopt;
    }

private:
    bool checked(Check check) const { return (options_.checks & check) != 0; }

    // Shows each file by the first line of its content, for example { a=v3 d/b=v5 }.
    static std::string describe(const Files& files) {
        std::string text = "{";
        for (const auto& [path, content] : files)
            text += " " + path + "=" + content.substr(0, content.find('\n'));
        return text + " }";
    }

    // The file, or every file below the folder, leaves by the user's hand: its versions may go.
    void discard(const fs::path& target) {
        if (fs::is_directory(target)) {
            for (const auto& [path, content] : snapshot(target))
                discarded_.insert(content);
            fs::remove_all(target);
        } else if (fs::is_regular_file(target)) {
            discarded_.insert(readAll(target));
            fs::remove(target);
        }
    }

    // Compared by content, so a version that moves to another path or to the other side counts as
    // present.
    std::optional<std::string> lostVersion(const Files& driveBefore, const Files& serverBefore,
                                           const Files& driveAfter, const Files& serverAfter) const {
        std::set<std::string> present;
        for (const auto* files : {&driveAfter, &serverAfter})
            for (const auto& [path, content] : *files)
                present.insert(content);
        for (const auto& [files, side] :
             {std::pair{&driveBefore, "drive"}, std::pair{&serverBefore, "server"}})
            for (const auto& [path, content] : *files)
                if (!discarded_.contains(content) && !present.contains(content))
                    return "noVersionLost: " + content.substr(0, content.find('\n')) + " at " + side + ":" +
                           path + " is on neither side after the run";
        return std::nullopt;
    }

    // The model's drive stands for one marked drive of one connection throughout.
    static SyncEngine::JournalBinding journalBinding() {
        return {kHost, "", "model-connection", "model-drive"};
    }

    // Repeats the planning half of runOnce against a fault-free client, so it sees exactly what a
    // real next run would plan.
    SyncPlan planNext() {
        Step complete;
        ModelRemote client(server(), complete);
        const auto listing = client.listRecursive("");
        const auto local = SyncEngine::enumerateLocal(drive());
        const auto journal = SyncEngine::loadJournal(kAccount, journalBinding()).entries;
        const auto changes = SyncEngine::recheckRacyEntries(journal, local, listing, client,
                                                            {drive(), "", false, kEpoch + time_});
        return SyncEngine::planSync(listing, local, journal, false, changes);
    }

    // The hook captures step by reference and lives only as long as client, inside this call. A
    // concurrent write is also recorded in writtenDuringRun_ for the loss check.
    void runOnce(const Step& step) {
        ModelRemote client(server(), step, [this, &step](const std::string& path) {
            if (step.serverWriteBeforeUpload) {
                write(Side::server, path, false, time_);
                writtenDuringRun_[path] = readAll(server() / path);
            }
        });
        RemoteListing listing;
        try {
            listing = client.listRecursive("");
        } catch (const Error&) {
            // A failed listing leaves both folders and the journal as they were.
            return; // the run ends before it plans anything
        }
        const auto loaded = SyncEngine::loadJournal(kAccount, journalBinding());
        const auto local = SyncEngine::enumerateLocal(drive());
        const auto changes = SyncEngine::recheckRacyEntries(loaded.entries, local, listing, client,
                                                            {drive(), "", false, kEpoch + time_});
        const auto plan = SyncEngine::planSync(listing, local, loaded.entries, false, changes);
        const auto journalFile = SyncEngine::journalFileURL(kAccount);
        // The journal is read before execution so that a stop without a journal save can put it
        // back.
        const std::optional<std::string> journalBefore =
            journalFile && fs::exists(*journalFile) ? std::optional(readAll(*journalFile)) : std::nullopt;

        SyncEngine::SyncExecutionContext context;
        context.syncBase = drive();
        context.accountId = kAccount;
        context.journal = journalBinding();
        context.journalStamp = loaded.stamp;
        context.client = &client;
        // One connection: transfers happen in plan order, so a stop point is reproducible.
        context.openExtraConnection = []() -> std::unique_ptr<SyncRemoteClient> {
            throw Error("Model", 3, "One connection only");
        };
        context.progress = {[](std::int64_t, std::int64_t) {}, [] {}};
        context.runStarted = kEpoch + time_;
        SyncEngine::executePlan(plan, context);

        // A stopped run whose journal was not saved leaves the old journal behind, or none at all
        // if there was none before the run.
        if (client.stopped() && !step.journalSaved && journalFile) {
            // The process ended before the journal save: the old journal is what the next run finds.
            if (journalBefore)
                writeAll(*journalFile, *journalBefore);
            else
                fs::remove(*journalFile);
        }
    }

public:
    // Both sides, for tracing a reproduction.
    std::string state() const {
        return "drive " + describe(snapshot(drive())) + " server " + describe(snapshot(server()));
    }

private:
    fs::path root_;
    Options options_;
    std::set<std::string> discarded_;
    int versions_ = 0;
    std::int64_t time_ = 0;  // the model's clock at the current sync
    Files writtenDuringRun_; // server versions another computer wrote during the current sync
};

} // namespace

// The history depends only on the seed and the options. A random draw is made only when its
// operation is enabled, so the same seed gives different histories under different options.
std::vector<Step> generateHistory(std::uint64_t seed, const Options& options) {
    std::mt19937_64 random(seed);
    const auto below = [&random](int bound) {
        return static_cast<int>(random() % static_cast<unsigned>(bound));
    };
    const int pathCount =
        (options.operations & typeClashes) ? static_cast<int>(kPaths.size()) : kPathsWithoutClash;
    // With minSteps 10 and maxSteps 20, this is 10 + below(11), giving 10 to 20 steps before the
    // closing run.
    const int steps = options.minSteps + below(options.maxSteps - options.minSteps + 1);
    std::vector<Step> history;
    for (int i = 0; i < steps; ++i) {
        Step step;
        // 30% of steps are syncs. Of those, 30% stop after 0 to 3 operations with the journal
        // saved half the time, 15% get a bad listing (one in three of them failing outright), and
        // 15% get a concurrent writer.
        if (below(100) < 30) {
            step.kind = Step::Kind::sync;
            if ((options.operations & interruptions) && below(100) < 30) {
                step.stopAfter = below(4);
                step.journalSaved = below(2) == 0;
            }
            if ((options.operations & badListings) && below(100) < 15)
                step.listing = below(3) == 0 ? Step::Listing::fails : Step::Listing::folderUnreadable;
            if ((options.operations & concurrentWriters) && below(100) < 15)
                step.serverWriteBeforeUpload = true;
        } else {
            // Among file steps, three in four are writes; 20% of writes copy the other side's
            // content when sameContents is enabled.
            step.kind = below(100) < 75 ? Step::Kind::write : Step::Kind::remove;
            step.side = below(2) == 0 ? Side::drive : Side::server;
            step.path = below(pathCount);
            step.sameContent =
                step.kind == Step::Kind::write && (options.operations & sameContents) && below(100) < 20;
        }
        // Edits within the second of a sync: a sync just after a write, or a write just after a sync.
        step.sameSecond = (options.operations & sameSeconds) && i > 0 &&
                          (step.kind == Step::Kind::sync || history.back().kind == Step::Kind::sync) &&
                          below(100) < 30;
        history.push_back(step);
    }
    // Every history ends with a default Step, so the complete-run checks get at least one chance.
    history.push_back(Step{}); // a last complete run
    return history;
}

// Each call builds a fresh sandbox, so every candidate run starts from an empty drive, server and
// journal.
std::optional<Failure> runHistory(const std::vector<Step>& history, const Options& options,
                                  const fs::path& workFolder) {
    Sandbox sandbox(workFolder, options);
    // TARNWICK_MODEL_TRACE=1 prints both sides after every step.
    const char* trace = std::getenv("TARNWICK_MODEL_TRACE");
    const bool tracing = trace && std::string_view(trace) == "1";
    std::int64_t time = 0;
    for (std::size_t i = 0; i < history.size(); ++i) {
        const auto& step = history[i];
        // The clock advances by 10 seconds per step, unless the step shares the previous step's
        // second.
        if (!step.sameSecond)
            time += 10;
        switch (step.kind) {
        case Step::Kind::write:
            sandbox.write(step, time);
            break;
        case Step::Kind::remove:
            sandbox.remove(step);
            break;
        case Step::Kind::sync:
            if (auto failed = sandbox.sync(step, time)) {
                // Strips a "(…) " prefix and keeps the text before the first ':'. "(in the run
                // after) noVersionLost: v3 …" gives "noVersionLost".
                const auto name = failed->substr(failed->starts_with("(") ? failed->find(") ") + 2 : 0);
                return Failure{name.substr(0, name.find(':')), i, *failed};
            }
            break;
        }
        if (tracing)
            std::printf("after step %zu: %s\n", i, sandbox.state().c_str());
    }
    return std::nullopt;
}

namespace {

// A step within the second of the one before always has a sync on one side of it, as generated.
bool keepsTheSecondRule(const std::vector<Step>& history) {
    for (std::size_t i = 0; i < history.size(); ++i)
        if (history[i].sameSecond &&
            (i == 0 || (history[i].kind != Step::Kind::sync && history[i - 1].kind != Step::Kind::sync)))
            return false;
    return true;
}

} // namespace

// Greedy shrinking: each step is dropped if the history still fails the same check, and then each
// step's optional features are switched off one at a time. This repeats until a full pass changes
// nothing, with every candidate rerun from scratch.
std::vector<Step> shrinkHistory(std::vector<Step> history, const Failure& failure, const Options& options,
                                const fs::path& workFolder) {
    const auto stillFails = [&](const std::vector<Step>& candidate) {
        if (!keepsTheSecondRule(candidate))
            return false;
        const auto result = runHistory(candidate, options, workFolder);
        return result && result->check == failure.check;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < history.size(); ++i) {
            auto candidate = history;
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(i));
            if (stillFails(candidate)) {
                history = std::move(candidate);
                changed = true;
                // At i = 0 the unsigned decrement wraps, and the loop's ++i brings it back to 0,
                // so the step that moved into this slot is tried next.
                --i;
            }
        }
        for (auto& step : history) {
            for (int simplification = 0; simplification < 5; ++simplification) {
                auto simpler = step;
                if (simplification == 0)
                    simpler.stopAfter.reset();
                if (simplification == 1)
                    simpler.listing = Step::Listing::complete;
                if (simplification == 2)
                    simpler.sameContent = false;
                if (simplification == 3)
                    simpler.sameSecond = false;
                if (simplification == 4)
                    simpler.serverWriteBeforeUpload = false;
                // Skips simplifications that leave the step unchanged because its feature was
                // already off.
                if (simpler.stopAfter == step.stopAfter && simpler.listing == step.listing &&
                    simpler.sameContent == step.sameContent && simpler.sameSecond == step.sameSecond &&
                    simpler.serverWriteBeforeUpload == step.serverWriteBeforeUpload)
                    continue;
                const auto original = step;
                step = simpler;
                if (stillFails(history))
                    changed = true;
                else
                    step = original;
            }
        }
    }
    return history;
}

std::string describeHistory(const std::vector<Step>& history) {
    std::ostringstream text;
    for (std::size_t i = 0; i < history.size(); ++i) {
        const auto& step = history[i];
        text << "  " << i << ": ";
        const char* side = step.side == Side::drive ? "drive" : "server";
        switch (step.kind) {
        case Step::Kind::write:
            text << "write " << side << ":" << kPaths[step.path]
                 << (step.sameContent ? " (the other side's content)" : "");
            break;
        case Step::Kind::remove:
            text << "delete " << side << ":" << kPaths[step.path];
            break;
        case Step::Kind::sync:
            text << "sync";
            if (step.stopAfter)
                text << ", stopped after " << *step.stopAfter << " server operation(s), journal "
                     << (step.journalSaved ? "saved" : "not saved");
            if (step.listing == Step::Listing::fails)
                text << ", listing fails";
            if (step.listing == Step::Listing::folderUnreadable)
                text << ", " << kUnreadableFolder << " unreadable";
            if (step.serverWriteBeforeUpload)
                text << ", another computer writes the first upload's file on the server before it is sent";
            break;
        }
        if (step.sameSecond)
            text << " (within the same second)";
        text << "\n";
    }
    return text.str();
}

// Stops at the first failing seed. The shrunk history is run again so the report shows its own
// failure detail, which can differ from the original's.
std::optional<std::string> checkSeeds(std::uint64_t firstSeed, std::uint64_t count, const Options& options,
                                      const fs::path& workFolder) {
    for (auto seed = firstSeed; seed < firstSeed + count; ++seed) {
        const auto history = generateHistory(seed, options);
        if (const auto failure = runHistory(history, options, workFolder)) {
            const auto shrunk = shrinkHistory(history, *failure, options, workFolder);
            const auto again = runHistory(shrunk, options, workFolder);
            std::ostringstream report;
            report << "seed " << seed << " fails " << failure->check << " after step " << failure->step
                   << ": " << failure->detail << "\nshrunk history (" << shrunk.size() << " of "
                   << history.size() << " steps):\n"
                   << describeHistory(shrunk) << (again ? "which fails with: " + again->detail + "\n" : "");
            return report.str();
        }
    }
    return std::nullopt;
}

// TARNWICK_MODEL_DIR wins; otherwise /dev/shm is used when it exists, and the system temporary
// folder after that.
fs::path defaultWorkFolder() {
    if (const char* folder = std::getenv("TARNWICK_MODEL_DIR"))
        return folder;
    if (fs::is_directory("/dev/shm"))
        return "/dev/shm";
    return fs::temp_directory_path();
}

// Each variable's old value, or its absence, is saved before it is set. The sandbox's trash
// clearing then acts on this folder's "data" instead of the real home.
ModelHome::ModelHome(const fs::path& workFolder)
    : home_(workFolder / ("home-" + std::to_string(::getpid()))) {
    fs::create_directories(home_);
    for (const auto& [variable, folder] :
         {std::pair{"HOME", home_}, std::pair{"XDG_DATA_HOME", home_ / "data"},
          std::pair{"XDG_CONFIG_HOME", home_ / "config"}}) {
        const char* old = std::getenv(variable);
        saved_.emplace_back(variable, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(variable, folder.c_str(), 1);
    }
}

// Restores each variable exactly, unsetting the ones that were not set before, and then removes
// the folder, ignoring errors.
ModelHome::~ModelHome() {
    for (const auto& [variable, value] : saved_) {
        if (value)
            ::setenv(variable.c_str(), value->c_str(), 1);
        else
            ::unsetenv(variable.c_str());
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
}

} // namespace tarnwick::model
