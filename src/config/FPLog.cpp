/*
 * Keeps a private debug log in the data folder that grows by appending one timestamped line per
 * write and shrinks through periodic trims. write, read and clear all take the same mutex, so an
 * append, a trim, a read or a deletion never overlaps another. The count of writes since the last
 * trim is shared state under that lock. Writing checks the user-defaults switch first, so nothing
 * touches the file system while logging is off. Every public function swallows exceptions.
 */
#include "config/FPLog.h"

#include "config/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"

#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace tarnwick::FPLog {
namespace {

// The counter starts at zero, so the 25th, 50th and every further 25th write after start or after
// clear() trims the file.
constexpr int kWritesBetweenTrims = 25;
constexpr size_t kLinesKeptByTrim = 500;
constexpr const char* kLogFileName = "fp_debug.log";

std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}
int writesSinceTrim = 0; // guarded by logLock()

std::string timestampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    // The format always yields 20 characters, YYYY-MM-DDTHH:MM:SSZ, which fits in the 32-byte
    // buffer.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void append(const std::filesystem::path& file, const std::string& line) {
    // The log holds file paths and server names: keep it private like every file we write.
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // An open failure silently drops this one line, and a short or failed write is not retried
    // either.
    if (descriptor < 0)
        return;
    const ssize_t ignored = ::write(descriptor, line.data(), line.size());
    (void)ignored;
    ::close(descriptor);
}

void trim(const std::filesystem::path& file) {
    const auto content = readWholeFile(file);
    if (!content)
        return;
    // Splits the file into views without copying it. Empty pieces, from doubled newlines or a
    // trailing newline, are dropped, so they are neither counted nor kept.
    std::vector<std::string_view> lines;
    std::string_view rest(*content);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto piece = rest.substr(0, end);
        if (!piece.empty())
            lines.push_back(piece);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (lines.size() <= kLinesKeptByTrim)
        return;
    std::string kept;
    for (size_t index = lines.size() - kLinesKeptByTrim; index < lines.size(); ++index) {
        kept.append(lines[index]);
        kept.push_back('\n');
    }
    try {
        writeFileAtomically(file, kept);
    } catch (...) {
        // A failed trim leaves the longer log; the next trim tries again.
    }
}

} // namespace

bool isEnabled() noexcept {
    try {
        // Any failure while reading the setting counts as logging switched off.
        return UserDefaults::standard().boolForKey("Tarnwick.debugLogging");
    } catch (...) {
        return false;
    }
}

void write(const std::string& message) noexcept {
    if (!isEnabled())
        return;
    try {
        std::lock_guard lock(logLock());
        const auto folder = AppPaths::applicationSupportBaseURL();
        // Without a data folder the message goes to the system log instead, so it is not lost
        // while debug logging is on.
        if (!folder) {
            systemLog("[FPLog] no Application Support URL: " + message);
            return;
        }
        AppPaths::ensureBaseDirectoryExists();
        const auto file = *folder / kLogFileName;
        append(file, timestampNow() + " " + message + "\n");
        // The counter is read and reset under the lock, so concurrent writers trigger exactly one
        // trim per 25 appends.
        if (++writesSinceTrim >= kWritesBetweenTrims) {
            writesSinceTrim = 0;
            trim(file);
        }
    } catch (...) {
        // Logging never fails towards its caller.
    }
}

std::string read() noexcept {
    try {
        std::lock_guard lock(logLock());
        const auto folder = AppPaths::applicationSupportBaseURL();
        if (!folder)
            return "Application Support base not found.";
        const auto content = readWholeFile(*folder / kLogFileName);
        // A missing or unreadable file shows the placeholder after the header.
        return "App support: " + folder->string() + "\n---\n" +
               (content ? *content : std::string("No log yet. App and sync steps appear here."));
    } catch (...) {
        return "Application Support base not found.";
    }
}

void clear() noexcept {
    try {
        std::lock_guard lock(logLock());
        const auto folder = AppPaths::applicationSupportBaseURL();
        if (!folder)
            return;
        std::error_code ignored;
        // Removal errors are ignored, including a file that does not exist. The counter restarts,
        // so the next trim comes 25 writes later.
        std::filesystem::remove(*folder / kLogFileName, ignored);
        writesSinceTrim = 0;
    } catch (...) {
    }
}

} // namespace tarnwick::FPLog
