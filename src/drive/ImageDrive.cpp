#include "drive/ImageDrive.h"

#include "config/FPLog.h"
#include "drive/DriveTools.h"
#include "drive/Ext4Superblock.h"
#include "drive/FolderDrive.h"
#include "drive/Fuse2fsProcesses.h"
#include "drive/MountTable.h"
#include "platform/SystemLog.h"
#include "platform/XdgPaths.h"
#include "sync/DriveIdentity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::drive {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kVirtualCapacity = std::uint64_t{1} << 40; // sparse: only used blocks take space
constexpr const char* kCapacityText = "1t";
constexpr const char* kFuse2fsType = "fuse.ext4";
constexpr auto kQuickToolLimit = 2min;
constexpr auto kCheckToolLimit = 60min; // e2fsck and resize2fs walk the whole file system
constexpr auto kReleaseWait = 10s;
// What fuse2fs says when the mount point is taken: another drive, or one whose fuse2fs died.
constexpr std::array<std::string_view, 4> kBusyMarkers = {"not empty", "not connected", "busy",
                                                          "already mounted"};

void logToBoth(const std::string& systemLine, const std::string& debugLine) {
    systemLog(systemLine);
    FPLog::write(debugLine);
}

std::string toolFailure(const ToolRun& run) {
    return run.started ? run.standardError : run.startError;
}

bool isServedAt(const std::filesystem::path& image, const std::filesystem::path& mountPoint) {
    const auto entry = mountAt(readMountTable(), mountPoint);
    return entry && entry->fileSystemType == kFuse2fsType && entry->source == image.string() &&
           !fuse2fsProcessesServing(image).empty();
}

void forceDetach(const std::filesystem::path& mountPoint) {
    runTool("fusermount3", {"-u", "-z", mountPoint.string()}, kQuickToolLimit);
}

// --- Earlier mounts of this image -------------------------------------------------------------------

enum class EarlierMount { none, adopted, inUse };

// Lets go of what earlier processes left: a dead fuse2fs's mount, a live mount at an old mount point.
// A drive that is alive at the mount point is adopted as it is, never mounted a second time.
EarlierMount settleEarlierMounts(const std::filesystem::path& image, const std::filesystem::path& mountPoint,
                                 std::string& reason) {
    if (isServedAt(image, mountPoint))
        return EarlierMount::adopted;
    for (const auto& earlier : mountsOfImage(readMountTable(), image)) {
        FPLog::write("[SyncVolume] detaching earlier mount of " + image.string() + " at " +
                     earlier.mountPoint.string());
        if (runTool("fusermount3", {"-u", earlier.mountPoint.string()}, kQuickToolLimit).succeeded())
            continue;
        if (!fuse2fsProcessesServing(image).empty()) {
            reason =
                "The drive is open at " + earlier.mountPoint.string() + ". Close its files and try again.";
            return EarlierMount::inUse;
        }
        forceDetach(earlier.mountPoint); // the mount of a dead fuse2fs
    }
    if (!waitUntilImageReleased(image, kReleaseWait)) {
        reason = "The drive image is still in use by a detached fuse2fs process. Close the files that are "
                 "open on the drive and try again.";
        return EarlierMount::inUse;
    }
    return EarlierMount::none;
}

// --- Create, repair, grow -----------------------------------------------------------------------------

std::vector<std::string> mkfsArguments(const std::filesystem::path& file) {
    // No journal: fuse2fs cannot write one. 1 % reserve: with 0, fuse2fs holds back 10 %. 256-byte
    // inodes store times to the nanosecond (fuse2fs 1.47 still shows whole seconds; the sync engine
    // checks content where times cannot tell).
    const std::string owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
    return {"-q",    "-F",
            "-L",    kVolumeName,
            "-m",    "1",
            "-O",    "^has_journal",
            "-E",    "root_owner=" + owner + ",nodiscard,assume_storage_prezeroed=1",
            "-I256", file.string()};
}

bool createSparseFile(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const bool sized = ::ftruncate(descriptor, static_cast<off_t>(kVirtualCapacity)) == 0;
    return ::close(descriptor) == 0 && sized;
}

// Moves the finished image into place unless one exists there already (made by another process meanwhile).
bool placeImage(const std::filesystem::path& partial, const std::filesystem::path& image) {
    return ::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, image.c_str(), RENAME_NOREPLACE) == 0;
}

void logCreateFailure(const ToolRun& run) {
    if (!run.started)
        systemLog("[Tarnwick] mkfs.ext4 create error: " + run.startError);
    else
        logToBoth("[Tarnwick] mkfs.ext4 create failed: " + run.standardError,
                  "[SyncVolume] mkfs.ext4 create failed: " + run.standardError);
}

// Builds the image under a name of this process's own and renames it into place, so an interrupted
// creation never leaves a half-made image that a later mount would take for the drive.
bool createSparseImage(const std::filesystem::path& image, std::string& reason) {
    const auto partial =
        image.parent_path() / ("." + image.filename().string() + ".creating-" + std::to_string(::getpid()));
    const auto run = createSparseFile(partial) ? runTool("mkfs.ext4", mkfsArguments(partial), kQuickToolLimit)
                                               : ToolRun{false, "cannot create " + partial.string(), -1, {}};
    const bool placed = run.succeeded() && placeImage(partial, image);
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (placed || (run.succeeded() && std::filesystem::exists(image, ignored)))
        return true;
    logCreateFailure(run);
    reason = "The drive image could not be created: " +
             (run.succeeded() ? "cannot move it to " + image.string() : toolFailure(run));
    return false;
}

// e2fsck: 0 nothing to fix, 1 errors fixed, 2 fixed and a reboot advised (for a mounted root); 4 and
// above, errors left or the check could not run.
bool checkFileSystem(const std::filesystem::path& image, std::string& output) {
    const auto run = runTool("e2fsck", {"-f", "-y", image.string()}, kCheckToolLimit);
    output = toolFailure(run);
    return run.started && run.exitStatus >= 0 && run.exitStatus < 4;
}

enum class Repair { notNeeded, repaired, failed };

// A drive whose fuse2fs did not exit normally is checked before use; writes it held in memory are lost.
Repair repairAfterCrash(const std::filesystem::path& image, std::string& reason) {
    const auto state = readExt4ImageState(image);
    if (state && state->clean)
        return Repair::notNeeded;
    FPLog::write("[SyncVolume] image was not cleanly detached, running e2fsck: " + image.string());
    std::string output;
    if (state && checkFileSystem(image, output))
        return Repair::repaired;
    logToBoth("[Tarnwick] e2fsck repair failed: " + output, "[SyncVolume] e2fsck repair failed: " + output);
    reason = "The drive image " + image.string() + " is damaged and could not be repaired" +
             (output.empty() ? "." : ": " + output);
    return Repair::failed;
}

bool growFile(const std::filesystem::path& image) {
    std::error_code error;
    if (std::filesystem::file_size(image, error) >= kVirtualCapacity)
        return !error;
    std::filesystem::resize_file(image, kVirtualCapacity, error);
    return !error;
}

// resize2fs needs a freshly checked file system; it fills the file, which is extended first.
ToolRun growImage(const std::filesystem::path& image) {
    if (!growFile(image))
        return ToolRun{false, "cannot extend " + image.string(), -1, {}};
    std::string output;
    if (!checkFileSystem(image, output))
        return ToolRun{true, {}, 4, output};
    return runTool("resize2fs", {image.string()}, kCheckToolLimit);
}

// Images made smaller (by hand or by an older version) grow to the virtual capacity. Nothing of this
// reaches the caller: a drive that could not grow still mounts.
void ensureSparseImageVirtualCapacity(const std::filesystem::path& image) {
    const auto state = readExt4ImageState(image);
    const bool largeEnough = state && state->capacityBytes >= kVirtualCapacity;
    const auto run = largeEnough ? ToolRun{true, {}, 0, {}} : growImage(image);
    if (!run.started)
        FPLog::write("[SyncVolume] resize2fs resize error: " + run.startError);
    else if (run.succeeded())
        FPLog::write(std::string("[SyncVolume] ensured sparse image virtual capacity ≥ ") + kCapacityText +
                     ": " + image.string());
    else
        FPLog::write(std::string("[SyncVolume] resize2fs resize (to ") + kCapacityText +
                     ") non-zero exit: " + run.standardError);
}

// --- Mount point and attach ---------------------------------------------------------------------------

bool isEmptyFolder(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_empty(folder, error) && !error;
}

// A folder of the user's with files in it is never hidden under the drive.
bool prepareMountPoint(const std::filesystem::path& mountPoint, std::string& reason) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(mountPoint, error)))
        xdg::createPrivateFolder(mountPoint, 0700);
    if (mountAt(readMountTable(), mountPoint))
        return true; // another drive: the attach retry detaches it
    if (std::filesystem::is_directory(mountPoint, error) && isEmptyFolder(mountPoint))
        return true;
    reason = "The mount point " + mountPoint.string() +
             " is not an empty folder. Move its contents away or choose another mount point (" +
             kMountPointKey + ").";
    FPLog::write("[SyncVolume] mount point is not an empty folder: " + mountPoint.string());
    return false;
}

bool looksBusy(const std::filesystem::path& mountPoint, const std::string& output) {
    return mountAt(readMountTable(), mountPoint) ||
           std::any_of(kBusyMarkers.begin(), kBusyMarkers.end(),
                       [&](std::string_view marker) { return output.find(marker) != std::string::npos; });
}

// fuse2fs exits 0 even when the mount failed, so success is read from the mount table.
bool attachImage(const std::filesystem::path& image, const std::filesystem::path& mountPoint,
                 std::string& reason) {
    for (bool retried = false;; retried = true) {
        const auto run = runTool("fuse2fs", {image.string(), mountPoint.string()}, kQuickToolLimit);
        if (!run.started) {
            systemLog("[Tarnwick] fuse2fs attach error: " + run.startError);
            reason = "The drive could not be attached: " + run.startError;
            return false;
        }
        if (isServedAt(image, mountPoint))
            return true;
        if (!retried && looksBusy(mountPoint, run.standardError)) {
            FPLog::write("[SyncVolume] mount point busy, detaching it for one more attach: " +
                         run.standardError);
            forceDetach(mountPoint);
            continue;
        }
        if (run.exitStatus == 0)
            systemLog("[Tarnwick] SyncVolumeManager: mount point missing after attach");
        const std::string output = run.standardError.empty() ? "no mount appeared" : run.standardError;
        logToBoth("[Tarnwick] fuse2fs attach failed: " + output,
                  "[SyncVolume] fuse2fs attach failed: " + output);
        reason = "The drive could not be attached at " + mountPoint.string() + ": " + output;
        return false;
    }
}

// --- Mount ----------------------------------------------------------------------------------------------

// Creates, repairs and grows the image. A drive that starts without (some of) the account's files loses
// its sync history right away, even when the attach then fails, so no later run can miss that step.
bool prepareImage(const std::filesystem::path& image, const Uuid& account,
                  const StartWithoutHistory& startWithoutHistory, bool& created, std::string& reason) {
    std::error_code error;
    created = !std::filesystem::exists(image, error);
    if (created && !createSparseImage(image, reason))
        return false;
    const auto repair = created ? Repair::notNeeded : repairAfterCrash(image, reason);
    if (repair == Repair::failed)
        return false;
    if (created || repair == Repair::repaired)
        startWithoutHistory(account);
    if (!created)
        ensureSparseImageVirtualCapacity(image);
    return true;
}

} // namespace

DriveMountResult markedDrive(const std::filesystem::path& root, const Uuid& account) noexcept {
    try {
        const auto identity = SyncEngine::ensureDriveIdentity(root, account);
        FPLog::write("[SyncVolume] drive identity " + identity);
        return DriveMountResult::mounted(root);
    } catch (const std::exception& error) {
        FPLog::write(std::string("[SyncVolume] ") + error.what());
        return DriveMountResult::failed(std::string("The drive could not be marked as this account's: ") +
                                        error.what());
    }
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) noexcept {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error)
        resolved = path.lexically_normal();
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path())
        resolved = resolved.parent_path();
    return resolved;
}

DriveMountResult mountImageDrive(const DriveLayout& layout, const Uuid& account,
                                 const StartWithoutHistory& startWithoutHistory) noexcept {
    try {
        detachFolderDrive(layout); // folder mode's link would lead the mount into the drive folder
        const auto image = resolvedPath(layout.imageFile(account));
        const auto mountPoint = resolvedPath(layout.mountPoint);
        std::string reason;
        const auto earlier = settleEarlierMounts(image, mountPoint, reason);
        if (earlier == EarlierMount::adopted) {
            FPLog::write("[SyncVolume] account " + account.text() + " already mounted at " +
                         mountPoint.string() + " → " + image.string());
            return markedDrive(mountPoint, account);
        }
        if (earlier == EarlierMount::inUse)
            return DriveMountResult::failed(reason);
        bool created = false;
        if (!prepareImage(image, account, startWithoutHistory, created, reason) ||
            !prepareMountPoint(mountPoint, reason) || !attachImage(image, mountPoint, reason))
            return DriveMountResult::failed(reason);
        FPLog::write(created ? "[SyncVolume] created and mounted account " + account.text() + " at " +
                                   image.string()
                             : "[SyncVolume] mounted account " + account.text() + " → " + image.string());
        return markedDrive(mountPoint, account);
    } catch (const std::exception& error) {
        FPLog::write(std::string("[SyncVolume] mount failed: ") + error.what());
        return DriveMountResult::failed(std::string("The drive could not be mounted: ") + error.what());
    }
}

void detachImageDrive(const std::filesystem::path& mountPoint) noexcept {
    try {
        const auto resolved = resolvedPath(mountPoint);
        const auto entry = mountAt(readMountTable(), resolved);
        if (!entry || entry->fileSystemType != kFuse2fsType)
            return;
        const auto run = runTool("fusermount3", {"-u", resolved.string()}, kQuickToolLimit);
        if (!run.succeeded()) {
            FPLog::write("[SyncVolume] fusermount3 -u failed, detaching lazily: " + toolFailure(run));
            forceDetach(resolved);
        }
        if (!waitUntilImageReleased(entry->source, kReleaseWait))
            FPLog::write("[SyncVolume] fuse2fs still serves " + entry->source +
                         " while files on the drive are open; it finishes when they are closed");
    } catch (const std::exception& error) {
        FPLog::write(std::string("[SyncVolume] unmount failed: ") + error.what());
    }
}

} // namespace tarnwick::drive
